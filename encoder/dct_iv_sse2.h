// The DCT-IV's plain kernels for the builds with SSE2: eight 16-bit values per register.
// Every SSE2 build uses the same code whatever its tuning (left to itself, the compiler
// vectorizes such loops for some processors and not for others). Part of dct_iv.cpp,
// which includes it once and declares what it provides; one file per stage:
//   dct_iv_sse2_butterflies.h  the butterfly stages, two at a time, into the core's lanes
//   dct_iv_sse2_core.h         the core, four groups at a time
//   dct_iv_sse2_rotations.h    the rotation stages, two at a time, the first two fused
//                              with the core where its input allows
//   dct_iv_sse2_scans.h        the largest magnitude of a stage's input
//   dct_iv_sse2_lanes.h        loads, stores and storage orders the stages share
#pragma once

#include <cstdint>

#include "encoder/dct_iv_bounds.h"
#include "encoder/dct_iv_sse2_butterflies.h"
#include "encoder/dct_iv_sse2_core.h"
#include "encoder/dct_iv_sse2_rotations.h"
#include "encoder/dct_iv_sse2_scans.h"
#include "encoder/operator_reference.h"

namespace QUELLMARK_BUILD {

namespace {

// The stage order: the butterflies from v into work_b, a second work array and into the
// core's lanes in work_b; the core and the first two rotation stages into the second work
// array; the later pairs through work_b into c. c is free until the last stage writes it,
// so where it starts on a 16-byte boundary (as the frame loop's does) it is the second
// work array, and work_a stays untouched: 1.25 KB less data a frame, which a Pentium 4's
// data cache does not hold. No __restrict here: the second work array is c or work_a, and
// c may be v (which only the first stage reads); each stage's own arrays are distinct.
void transform_stages(const Fix16* v, Fix16 shift, Fix16* c, Fix16* work_a, Fix16* work_b) {
    Fix16* const work = reinterpret_cast<std::uintptr_t>(c) % 16 == 0 ? c : work_a;
    // Left shifts up to 14 scale through the weights; other shifts (right, or left on
    // values that can only be 0 or -1) shift the inputs first.
    if (shift >= 1 && shift <= 14) {
        butterfly_stage_pair<640, false, true>(v, work_b, shift);
    } else if (shift == 0) {
        butterfly_stage_pair<640>(v, work_b);
    } else {
        butterfly_stage_pair<640, true>(v, work_b, shift);
    }
    butterfly_stage_pair<160>(work_b, work);
    const Fix32 core_input_bound = last_butterfly_stages(work, work_b);
    int bound;
    if (core_input_bound <= CORE_AND_ROTATION_PAIR_PLAIN_LIMIT) {
        core_and_first_rotations(work_b, work);
        bound = rotated_bound(rotated_bound(core_output_bound(core_input_bound)));
    } else {
        // Each stage on its own, with its own bounds and fallbacks.
        alignas(16) Fix16 core_output[640];
        if (core_input_bound <= CORE_PLAIN_LIMIT) {
            core_plain(work_b, core_output);
            bound = core_output_bound(core_input_bound);
        } else {
            alignas(16) Fix16 in_order[640];
            core_input_in_order(work_b, in_order);
            reference::core(in_order, core_output);
            bound = 32768;
        }
        bound = rotation_stage_pair<20>(core_output, work, bound);
    }
    bound = rotation_stage_pair<80>(work, work_b, bound);
    rotation_stage_pair<320>(work_b, c, bound);
}

}  // namespace

}  // namespace QUELLMARK_BUILD
