// Fast fixed-point DCT-IV of 640 values: six butterfly stages split the frame into
// 64 groups of 10, a 10 x 10 matrix (the core) transforms each group, and six rotation
// stages merge the groups back pairwise.
//
// Every value is the one the saturating operators give (operator_reference.h). Where a
// bound rules saturation out, plain arithmetic gives those values faster:
//  - a butterfly halves the sum or difference of a pair, (a + d) >> 1 and (a - d) >> 1:
//    the sum of two 16-bit values fits 32 bits and its half fits 16, so always plain;
//  - a core output is (16384 + sum of weight * input) >> 15, and a rotated value
//    (c p + s q + 16384) >> 15: plain while the stage's inputs stay within its plain
//    limit (dct_iv_bounds.h), otherwise the stage runs the operators step by step.
// Each stage hands the next a bound on its outputs, so that a stage rescans its input
// only when that bound no longer rules saturation out.
//
// The plain kernels come in two variants, chosen here once by the one include below:
// SSE2 (eight values per register, dct_iv_sse2.h) and scalar (two stages at a time,
// shaped for eight registers, dct_iv_scalar.h). Each kernel header holds its variant's
// stage order and includes one file per stage. Both variants run under the native unit
// tests; the checked build compares every plain value with the operators'.
#include "encoder/dct_iv_bounds.h"
#include "encoder/encoder.h"
#include "encoder/operator_reference.h"
#include "fixedpoint/shortcut_check.h"

namespace QUELLMARK_BUILD {

namespace {

// The (c, s) pairs of the rotation stage of block length L.
template <int L>
constexpr const Fix16* rotation_table() {
    static_assert(L == 20 || L == 40 || L == 80 || L == 160 || L == 320 || L == 640);
    if constexpr (L == 20) return rotation_20;
    if constexpr (L == 40) return rotation_40;
    if constexpr (L == 80) return rotation_80;
    if constexpr (L == 160) return rotation_160;
    if constexpr (L == 320) return rotation_320;
    if constexpr (L == 640) return rotation_640;
}

// What each variant's kernel header provides: the three functions below. The work arrays
// (all but the input v and the coefficients c) start on a 16-byte boundary.

// A bound on the magnitudes of 640 values, tight enough to compare with limit.
Fix32 magnitude_bound(const Fix16* values, Fix32 limit);
// A rotation stage of block length L in plain arithmetic, for inputs within its plain
// limit.
template <int L>
void rotation_plain(const Fix16* __restrict in, Fix16* __restrict out);
// All the stages, from v scaled by shift (which must not saturate) into c, through the
// two work arrays.
// v and c may be one array (see dct_iv_640_scaled): no __restrict on them.
void transform_stages(const Fix16* v, Fix16 shift, Fix16* c, Fix16* __restrict work_a, Fix16* __restrict work_b);

// One rotation stage; input_bound is a known bound on the input magnitudes (or larger
// than any, when none is known). Returns a bound on the output magnitudes.
template <int L>
int rotation_stage(const Fix16* __restrict in, Fix16* __restrict out, int input_bound) {
    if (input_bound > ROTATION_PLAIN_LIMIT) input_bound = magnitude_bound(in, ROTATION_PLAIN_LIMIT);
    if (input_bound <= ROTATION_PLAIN_LIMIT) {
        rotation_plain<L>(in, out);
        return rotated_bound(input_bound);
    }
    reference::rotation_stage(in, out, rotation_table<L>(), L);
    return 32768;
}

}  // namespace

}  // namespace QUELLMARK_BUILD

#ifdef __SSE2__
#include "encoder/dct_iv_sse2.h"
#else
#include "encoder/dct_iv_scalar.h"
#endif

namespace QUELLMARK_BUILD {

void dct_iv_640_scaled(const Fix16 v[640], Fix16 shift, Fix16 c[640]) {
    if constexpr (checked_build) {
        // The caller guarantees that scaling cannot saturate; the kernels rely on it.
        for (int i = 0; i < 640; ++i) {
            QUELLMARK_CHECK_SHORTCUT("DCT-IV input scaling",
                                     shift >= 0 ? Fix32{v[i]} * (Fix32{1} << shift) : Fix32{v[i]} >> -shift,
                                     reference::scaled(v[i], shift));
        }
    }
    alignas(16) Fix16 work_a[640];
    alignas(16) Fix16 work_b[640];
    transform_stages(v, shift, c, work_a, work_b);
}

}  // namespace QUELLMARK_BUILD
