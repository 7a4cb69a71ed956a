// MLT analysis: window the previous and current frame and fold them to 640 values.
#include "encoder/encoder.h"
#include "encoder/tables.h"

namespace QUELLMARK_BUILD {

// Each value pairs two samples whose window weights add up to at most 25872, so
// 2 * 25872 * 32768 + 32768 bounds every accumulated value: the products, sums and
// roundings of the operators cannot saturate, and plain arithmetic gives their values.
void window_and_fold(const Fix16 h[640], const Fix16 x[640], Fix16 v[640]) {
    const Fix16* W = analysis_window;
    // Previous frame, folded about its middle with a sum.
    for (int i = 0; i < 320; ++i) {
        const Fix32 acc = 2 * (W[319 - i] * h[319 - i] + W[320 + i] * h[320 + i]);
        v[i] = static_cast<Fix16>((acc + 32768) >> 16);
    }
    // Current frame, folded about its middle with a difference.
    for (int i = 0; i < 320; ++i) {
        const Fix32 acc = 2 * (W[639 - i] * x[i] - W[i] * x[639 - i]);
        v[320 + i] = static_cast<Fix16>((acc + 32768) >> 16);
    }
}

}  // namespace QUELLMARK_BUILD
