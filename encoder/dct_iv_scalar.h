// The DCT-IV's plain kernels for the builds without SSE2, shaped for eight registers and
// for processors on which a multiply is dear: butterfly and rotation stages two at a
// time (four inputs in registers give four outputs, with no store and reload of the
// stage between), three products per rotation pair, and a core that exploits the
// symmetries of its weights (33 products per group of ten instead of 100). Part of
// dct_iv.cpp, which includes it once and declares what it provides; one file per stage:
//   dct_iv_scalar_butterflies.h  the butterfly stages, two at a time
//   dct_iv_scalar_core.h         the core, by the split of dct_iv_core_split.h
//   dct_iv_scalar_rotations.h    the rotation stages, three products each, two at a time
//   dct_iv_scalar_scans.h        bounds on a stage's input, which decide the plain path
#pragma once

#include "encoder/dct_iv_bounds.h"
#include "encoder/dct_iv_scalar_butterflies.h"
#include "encoder/dct_iv_scalar_core.h"
#include "encoder/dct_iv_scalar_rotations.h"
#include "encoder/dct_iv_scalar_scans.h"
#include "encoder/operator_reference.h"

namespace QUELLMARK_BUILD {

namespace {

// Between the stages, from the butterflies' output to the last rotation pair's input, the
// values are held as 32-bit words (each within 16 bits): a 16-bit store costs an
// operand-size prefix (a cycle on the 486, Pentium, K6 and C3s) and a 16-bit load a sign
// extension (three cycles on the 486 and Pentium), and the core reads its 32-bit inputs
// as operands where its registers run out. Within the plain limits every core and
// rotation output fits 16 bits, so the words narrow exactly where a stage falls back to
// the operators. (A check of the bounds' formulas, which hold for any table.)
static_assert(core_output_bound(CORE_PLAIN_LIMIT) <= 32767 && rotated_bound(ROTATION_PLAIN_LIMIT) <= 32767);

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

// The stage order, in one array of 1,280 words (5 KB of stack rather than 12.5: the 486's
// and the Pentium's 8 KB caches keep it): the butterflies into words[0..639] through
// words[640..1279], the core into words[640..1279] (one pointer reaches a group's inputs
// and outputs), the rotation pairs back and forth between the halves into c; the work
// arrays serve the operators' paths only.
void transform_stages(const Fix16* v, Fix16 shift, Fix16* c, Fix16* __restrict work_a, Fix16* __restrict work_b) {
    Fix32 words[1280];
    butterflies(v, shift, words);
    const int bound = core_stage(words, work_a, work_b);
    rotations(words, c, work_a, work_b, bound);
}

}  // namespace

}  // namespace QUELLMARK_BUILD
