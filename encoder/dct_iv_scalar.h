// The DCT-IV's plain kernels for the builds without SSE2, shaped for eight registers and
// for processors on which a multiply is dear: butterfly and rotation stages two at a
// time (four inputs in registers give four outputs, with no store and reload of the
// stage between), three products per rotation pair, and a core that exploits the
// symmetries of its weights (33 products per group of ten instead of 100). Part of
// dct_iv.cpp, which includes it once and declares what it provides.
#pragma once

#include "encoder/dct_iv_bounds.h"
#include "encoder/dct_iv_scalar_butterflies.h"
#include "encoder/dct_iv_scalar_core.h"
#include "encoder/dct_iv_scalar_rotations.h"
#include "encoder/dct_iv_scalar_scans.h"
#include "encoder/operator_reference.h"

namespace QUELLMARK_BUILD {

namespace {

// The core; returns a bound on its output magnitudes (32768 when they may have saturated).
// The operators' path goes through 16-bit copies in scratch_a and scratch_b.
int core_stage(Fix32* words, Fix16* __restrict scratch_a, Fix16* __restrict scratch_b) {
    const Fix32* in = words;
    Fix32* out = words + 640;
    const Fix32 input_bound = word_magnitude_bound(in, CORE_PLAIN_LIMIT);
    if (input_bound <= CORE_PLAIN_LIMIT) {
        core_plain(words);
        return core_output_bound(input_bound);
    }
    for (int i = 0; i < 640; ++i) scratch_a[i] = static_cast<Fix16>(in[i]);
    reference::core(scratch_a, scratch_b);
    for (int i = 0; i < 640; ++i) out[i] = scratch_b[i];
    return 32768;
}

void transform_stages(const Fix16* __restrict v, Fix16 shift, Fix16* __restrict c, Fix16* __restrict work_a,
                      Fix16* __restrict work_b) {
    Fix32 words[1920];
    butterflies(v, shift, words, work_a);
    const int bound = core_stage(words, work_a, work_b);
    rotations(words, c, work_a, work_b, bound);
}

}  // namespace

}  // namespace QUELLMARK_BUILD
