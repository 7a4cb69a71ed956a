// The SSE2 core: four groups of ten at a time, one per 32-bit lane. Part of the SSE2
// kernel (dct_iv_sse2.h).
#pragma once

#include <emmintrin.h>

#include "encoder/dct_iv_sse2_lanes.h"
#include "encoder/operator_reference.h"
#include "fixedpoint/shortcut_check.h"

namespace QUELLMARK_BUILD {

namespace {

struct CoreLaneWeights {
    alignas(16) Fix16 lane[10][5][8];  // [output k][pair j]
};

constexpr CoreLaneWeights make_core_lane_weights() {
    CoreLaneWeights w{};
    for (int lane = 0; lane < 4; ++lane) {
        const bool in_order = lane_in_order(lane);
        for (int k = 0; k < 10; ++k) {
            for (int j = 0; j < 5; ++j) {
                const int first = in_order ? 2 * j : 9 - 2 * j;
                const int second = in_order ? 2 * j + 1 : 8 - 2 * j;
                w.lane[k][j][2 * lane] = core_matrix[10 * first + k];
                w.lane[k][j][2 * lane + 1] = core_matrix[10 * second + k];
            }
        }
    }
    return w;
}

inline constexpr CoreLaneWeights core_lane_weights = make_core_lane_weights();

// Core output k of the four groups in a block's lanes, from its five input pairs.
[[gnu::always_inline]] inline __m128i core_lane_output(const __m128i (&pairs)[5], const __m128i* weights, int k) {
    __m128i sum = _mm_set1_epi32(16384);
#pragma GCC unroll 5
    for (int j = 0; j < 5; ++j) sum = _mm_add_epi32(sum, _mm_madd_epi16(pairs[j], _mm_load_si128(weights + 5 * k + j)));
    return _mm_srai_epi32(sum, 15);
}

// The core from its input in the core's lane order: 50 multiply-adds per four groups with
// no padding (a group's ten outputs fill no whole number of registers) and no broadcasts.
// Sums start at the rounding offset, exact integer sums in any order; (sum + 16384) >> 15
// fits 16 bits below the plain limit. Out of line, so that its loop has the registers to
// itself: the five input pairs, a sum and a product.
[[gnu::noinline]] void core_plain(const Fix16* __restrict in, Fix16* __restrict out) {
    const __m128i* w = reinterpret_cast<const __m128i*>(core_lane_weights.lane);
    for (int block = 0; block < 16; ++block) {
        const int g = 40 * block;
        // Lanes 0 and 1 are P's groups, 2 and 3 Q's.
        Fix16* const p_out = out + g + lane_group_offset(0, stored_reversed(block));
        Fix16* const q_out = out + g + lane_group_offset(2, stored_reversed(block));
        __m128i pairs[5];
#pragma GCC unroll 5
        for (int j = 0; j < 5; ++j) pairs[j] = load8<true>(in + g + 8 * j);
        const auto output = [&](int k) { return core_lane_output(pairs, w, k); };
        // Back to one group per row, four outputs at a time: a 4 x 4 transpose of 16-bit
        // lanes leaves each group's four in one half of a register, stored as they come
        // (no register waits for the next four).
        const auto four_outputs = [&](int k) {
            const __m128i rows01 = _mm_packs_epi32(output(k), output(k + 1));
            const __m128i rows23 = _mm_packs_epi32(output(k + 2), output(k + 3));
            const __m128i rows0202 = _mm_unpacklo_epi16(rows01, rows23);
            const __m128i rows1313 = _mm_unpackhi_epi16(rows01, rows23);
            const __m128i groups01 = _mm_unpacklo_epi16(rows0202, rows1313);
            const __m128i groups23 = _mm_unpackhi_epi16(rows0202, rows1313);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(p_out + k), groups01);
            _mm_storeh_pi(reinterpret_cast<__m64*>(p_out + 10 + k), _mm_castsi128_ps(groups01));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(q_out + k), groups23);
            _mm_storeh_pi(reinterpret_cast<__m64*>(q_out + 10 + k), _mm_castsi128_ps(groups23));
        };
        four_outputs(0);
        four_outputs(4);
        // Outputs 8 and 9 as one 32-bit lane per group.
        const __m128i rows89 = _mm_packs_epi32(output(8), output(9));
        const __m128i last = _mm_unpacklo_epi16(rows89, _mm_unpackhi_epi64(rows89, rows89));
        store_low<2>(p_out + 8, last);
        store_low<2>(p_out + 18, _mm_shuffle_epi32(last, 0x01));
        store_low<2>(q_out + 8, _mm_shuffle_epi32(last, 0x02));
        store_low<2>(q_out + 18, _mm_shuffle_epi32(last, 0x03));
    }
    if constexpr (checked_build) {
        Fix16 in_order[640];
        core_input_in_order(in, in_order);
        for (int k = 0; k < 640; ++k) {
            QUELLMARK_CHECK_SHORTCUT("DCT-IV core", out[k], reference::core_output(in_order + k - k % 10, k % 10));
        }
    }
}

}  // namespace

}  // namespace QUELLMARK_BUILD
