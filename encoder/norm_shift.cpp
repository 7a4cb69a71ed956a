// Normalization: scale each folded frame by a power of two chosen from its peak.
#include "encoder/encoder.h"

namespace QUELLMARK_BUILD {

Fix16 choose_norm_shift(const Fix16 v[640]) {
    Fix16 max_magnitude = 0;
    for (int k = 0; k < 640; ++k) {
        const Fix16 a = abs_s(v[k]);
        if (sub(a, max_magnitude) > 0) max_magnitude = a;
    }

    Fix16 shift = 0;
    if (sub(max_magnitude, 14000) < 0) {
        Fix16 m = max_magnitude;
        if (sub(m, 438) < 0) m = add(m, 1);
        const Fix16 t = extract_l(L_shr(L_mult(m, 9587), 20));
        shift = t == 0 ? Fix16{9} : sub(norm_s(t), 6);
    }

    Fix32 magnitude_sum = 0;
    for (int k = 0; k < 640; ++k) magnitude_sum = L_add(magnitude_sum, abs_s(v[k]));
    // A frame loud throughout gets one step less.
    if (L_shr(magnitude_sum, 7) > Fix32{max_magnitude}) shift = sub(shift, 1);
    return shift;
}

void apply_norm_shift(Fix16 v[640], Fix16 shift) {
    for (int k = 0; k < 640; ++k) v[k] = shl(v[k], shift);
}

}  // namespace QUELLMARK_BUILD
