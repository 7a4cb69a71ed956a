// MLT analysis: window the previous and current frame and fold them to 640 values.
#include "encoder/encoder.h"
#include "encoder/tables.h"

namespace QUELLMARK_BUILD {

void window_and_fold(const Fix16 h[640], const Fix16 x[640], Fix16 v[640]) {
    const Fix16* W = analysis_window;
    // Previous frame, folded about its middle with a sum.
    for (int i = 0; i < 320; ++i) {
        Fix32 acc = L_mult(W[319 - i], h[319 - i]);
        acc = L_mac(acc, W[320 + i], h[320 + i]);
        v[i] = round(acc);
    }
    // Current frame, folded about its middle with a difference.
    for (int i = 0; i < 320; ++i) {
        Fix32 acc = L_mult(W[639 - i], x[i]);
        acc = L_mac(acc, negate(W[i]), x[639 - i]);
        v[320 + i] = round(acc);
    }
}

}  // namespace QUELLMARK_BUILD
