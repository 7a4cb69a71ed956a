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

// Rows 2 and 7 of the core take two weight magnitudes only: pairs 0, 2 and 4 carry the
// same weights up to sign, and so do pairs 1 and 3, in every lane. Where three inputs sum
// within 16 bits, each of the two rows takes two multiply-adds of signed sums of pairs
// instead of five: the same integer sum, so the same rounding (16 blocks x 6 multiply-adds
// and additions fewer a frame). The sums and their signs:
inline constexpr int core_pair_sum_signs[2][5] = {{1, 0, -1, 0, 1}, {0, -1, 0, 1, 0}};
inline constexpr int core_regrouped_rows[2] = {2, 7};

struct CoreRegroupedWeights {
    alignas(16) Fix16 lane[2][2][8];  // [row 2 or 7][sum]
};

// Each sum's weights are those of its first pair, divided by that pair's sign.
constexpr CoreRegroupedWeights make_core_regrouped_weights() {
    CoreRegroupedWeights w{};
    for (int r = 0; r < 2; ++r) {
        for (int sum = 0; sum < 2; ++sum) {
            int j = 0;
            while (core_pair_sum_signs[sum][j] == 0) ++j;
            for (int e = 0; e < 8; ++e) {
                w.lane[r][sum][e] = static_cast<Fix16>(core_pair_sum_signs[sum][j] *
                                                       core_lane_weights.lane[core_regrouped_rows[r]][j][e]);
            }
        }
    }
    return w;
}

inline constexpr CoreRegroupedWeights core_regrouped_weights = make_core_regrouped_weights();

// The regrouping gives every input its own weight: for each pair and each of its lane
// positions (each unit input), the signed weights of the sums that hold it add up to its
// weight in the five-product form, and every pair is in exactly one sum.
constexpr bool core_regrouping_is_exact() {
    for (int r = 0; r < 2; ++r) {
        for (int j = 0; j < 5; ++j) {
            if ((core_pair_sum_signs[0][j] != 0) == (core_pair_sum_signs[1][j] != 0)) return false;
            for (int e = 0; e < 8; ++e) {
                int weight = 0;
                for (int sum = 0; sum < 2; ++sum) {
                    weight += core_pair_sum_signs[sum][j] * core_regrouped_weights.lane[r][sum][e];
                }
                if (weight != core_lane_weights.lane[core_regrouped_rows[r]][j][e]) return false;
            }
        }
    }
    return true;
}
static_assert(core_regrouping_is_exact());

// The largest number of pairs in one sum: its 16-bit lanes stay within that many times
// the input bound.
constexpr int core_pair_sum_terms() {
    int largest = 0;
    for (const auto& signs : core_pair_sum_signs) {
        int terms = 0;
        for (const int sign : signs) terms += sign != 0;
        largest = terms > largest ? terms : largest;
    }
    return largest;
}

// The signed sum of pairs, started from its first positive pair.
template <int Sum>
[[gnu::always_inline]] inline __m128i core_pair_sum(const __m128i (&pairs)[5]) {
    constexpr int first = [] {
        int j = 0;
        while (core_pair_sum_signs[Sum][j] <= 0) ++j;
        return j;
    }();
    __m128i sum = pairs[first];
#pragma GCC unroll 5
    for (int j = 0; j < 5; ++j) {
        if (j == first || core_pair_sum_signs[Sum][j] == 0) continue;
        sum = core_pair_sum_signs[Sum][j] > 0 ? _mm_add_epi16(sum, pairs[j]) : _mm_sub_epi16(sum, pairs[j]);
    }
    return sum;
}

// Core output 2 (Row = 0) or 7 (Row = 1) of the four groups, from the two sums.
template <int Row>
[[gnu::always_inline]] inline __m128i core_regrouped_output(__m128i sum0, __m128i sum1) {
    const __m128i* w = reinterpret_cast<const __m128i*>(core_regrouped_weights.lane[Row]);
    const __m128i products =
        _mm_add_epi32(_mm_madd_epi16(sum0, _mm_load_si128(w)), _mm_madd_epi16(sum1, _mm_load_si128(w + 1)));
    return _mm_srai_epi32(_mm_add_epi32(products, _mm_set1_epi32(16384)), 15);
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
