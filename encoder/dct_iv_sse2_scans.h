// The SSE2 scan for the largest magnitude of a stage's 640 inputs, which decides whether
// the stage may run plain. Part of the SSE2 kernel (dct_iv_sse2.h).
#pragma once

#include <emmintrin.h>

#include "encoder/dct_iv_sse2_lanes.h"

namespace QUELLMARK_BUILD {

namespace {

// The largest magnitude of four registers' lanes, folded from their largest and smallest.
inline Fix32 largest_lane_magnitude(__m128i highest, __m128i lowest) {
    // Fold the halves, then the quarters, then the pairs.
    highest = _mm_max_epi16(highest, _mm_shuffle_epi32(highest, 0x4E));
    highest = _mm_max_epi16(highest, _mm_shuffle_epi32(highest, 0xB1));
    highest = _mm_max_epi16(highest, _mm_shufflelo_epi16(highest, 0xB1));
    lowest = _mm_min_epi16(lowest, _mm_shuffle_epi32(lowest, 0x4E));
    lowest = _mm_min_epi16(lowest, _mm_shuffle_epi32(lowest, 0xB1));
    lowest = _mm_min_epi16(lowest, _mm_shufflelo_epi16(lowest, 0xB1));
    const Fix32 high = static_cast<Fix16>(_mm_cvtsi128_si32(highest));
    const Fix32 low = static_cast<Fix16>(_mm_cvtsi128_si32(lowest));
    return -low > high ? -low : high;
}

// The exact largest magnitude: as cheap here as any coarser bound, and its tighter
// bound spares later stages more scans.
Fix32 magnitude_bound(const Fix16* values, Fix32 /* limit */) {
    // Two registers a turn, each with its own largest and smallest: half the loop overhead.
    __m128i highest = _mm_setzero_si128();
    __m128i lowest = _mm_setzero_si128();
    __m128i highest_b = _mm_setzero_si128();
    __m128i lowest_b = _mm_setzero_si128();
    for (int i = 0; i < 640; i += 16) {
        const __m128i x = load8<true>(values + i);
        const __m128i y = load8<true>(values + i + 8);
        highest = _mm_max_epi16(highest, x);
        lowest = _mm_min_epi16(lowest, x);
        highest_b = _mm_max_epi16(highest_b, y);
        lowest_b = _mm_min_epi16(lowest_b, y);
    }
    return largest_lane_magnitude(_mm_max_epi16(highest, highest_b), _mm_min_epi16(lowest, lowest_b));
}

}  // namespace

}  // namespace QUELLMARK_BUILD
