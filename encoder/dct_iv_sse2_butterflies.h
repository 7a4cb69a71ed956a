// The SSE2 butterfly stages: the six stages two at a time, the last two leaving the
// core's input in its lane order. Part of the SSE2 kernel (dct_iv_sse2.h).
#pragma once

#include <emmintrin.h>

#include "encoder/dct_iv_sse2_lanes.h"
#include "encoder/dct_iv_sse2_scans.h"
#include "encoder/operator_reference.h"
#include "fixedpoint/shortcut_check.h"

namespace QUELLMARK_BUILD {

namespace {

// The difference weights of a block stored forward and of one stored reversed.
struct DifferenceWeights {
    alignas(16) Fix16 lane[2][8];
};
inline constexpr DifferenceWeights difference_weights = {{{1, -1, 1, -1, 1, -1, 1, -1}, {-1, 1, -1, 1, -1, 1, -1, 1}}};

// The butterfly stages, two at a time (block lengths L and L / 2), sixteen pairs at a
// time: the first stage's halved sums and differences stay in registers for the second,
// which spares storing and reloading them. A stage writes each block's halved sums
// forward into its first half and its halved differences forward into its second half,
// instead of reversed: no shuffles. That leaves the second half stored reversed, and a
// block stored reversed yields its pairs as (odd, even), whose difference the weights
// (-1, 1) take and whose sums come out reversed in turn. So block b of a stage is stored
// reversed exactly when b has an odd number of one bits; the last stage restores the
// order. The first stage scales its inputs, by the sum and difference weights
// (2^shift, +-2^shift) for the usual left shifts, otherwise shifting them first. A left
// shift of at least one also halves by the weights, with no shift of the sums:
// 2^shift (a +- d) >> 1 = 2^(shift - 1) (a +- d) exactly (HalvedByWeights).
template <int L, bool Preshift = false, bool HalvedByWeights = false>
void butterfly_stage_pair(const Fix16* __restrict in, Fix16* __restrict out, [[maybe_unused]] Fix16 shift = 0) {
    constexpr int H = L / 2;
    constexpr int Q = L / 4;
    static_assert(H % 16 == 0);
    static_assert(L == 640 || (!Preshift && !HalvedByWeights));
    static_assert(!(Preshift && HalvedByWeights));
    const int scale = L == 640 && !Preshift ? 1 << (HalvedByWeights ? shift - 1 : shift) : 1;
    const auto first_halved = [](__m128i pairs, __m128i weights) {
        return HalvedByWeights ? _mm_madd_epi16(pairs, weights) : halved_pairs(pairs, weights);
    };
    const __m128i first_sum_weights = pair_weights(scale, scale);
    const __m128i sum_weights = pair_weights(1, 1);
    [[maybe_unused]] const __m128i left = _mm_cvtsi32_si128(shift > 0 ? shift : 0);
    [[maybe_unused]] const __m128i right = _mm_cvtsi32_si128(shift < 0 ? -shift : 0);
    const __m128i* const flagged = reinterpret_cast<const __m128i*>(difference_weights.lane);
    for (int block = 0; block < 640 / L; ++block) {
        const int b = block * L;
        const int reversed = stored_reversed(block);
        // The block's own difference weights, and those of its halves: the first half is
        // stored as the block, the second the other way.
        const __m128i first_difference_weights =
            L == 640 ? pair_weights(scale, -scale) : _mm_load_si128(flagged + reversed);
        const __m128i front_difference_weights = _mm_load_si128(flagged + reversed);
        const __m128i back_difference_weights = _mm_load_si128(flagged + 1 - reversed);
        for (int k = 0; k < H; k += 16) {
            __m128i pairs[4];
#pragma GCC unroll 4
            for (int r = 0; r < 4; ++r) {
                pairs[r] = load8<L != 640>(in + b + 2 * k + 8 * r);
                if constexpr (Preshift) pairs[r] = _mm_sra_epi16(_mm_sll_epi16(pairs[r], left), right);
            }
            const __m128i sums_low =
                _mm_packs_epi32(first_halved(pairs[0], first_sum_weights), first_halved(pairs[1], first_sum_weights));
            const __m128i differences_low = _mm_packs_epi32(first_halved(pairs[0], first_difference_weights),
                                                            first_halved(pairs[1], first_difference_weights));
            const __m128i sums_high =
                _mm_packs_epi32(first_halved(pairs[2], first_sum_weights), first_halved(pairs[3], first_sum_weights));
            const __m128i differences_high = _mm_packs_epi32(first_halved(pairs[2], first_difference_weights),
                                                             first_halved(pairs[3], first_difference_weights));
            // The sums are the first half's pairs k / 2 on, the differences the second's.
            store8<true>(out + b + k / 2,
                         _mm_packs_epi32(halved_pairs(sums_low, sum_weights), halved_pairs(sums_high, sum_weights)));
            store8<true>(out + b + Q + k / 2, _mm_packs_epi32(halved_pairs(sums_low, front_difference_weights),
                                                              halved_pairs(sums_high, front_difference_weights)));
            store8<true>(out + b + H + k / 2, _mm_packs_epi32(halved_pairs(differences_low, sum_weights),
                                                              halved_pairs(differences_high, sum_weights)));
            store8<true>(out + b + H + Q + k / 2,
                         _mm_packs_epi32(halved_pairs(differences_low, back_difference_weights),
                                         halved_pairs(differences_high, back_difference_weights)));
        }
        if constexpr (checked_build) {
            // The operators' two stages on the block, in the same storage order.
            Fix16 first[L];
            for (int k = 0; k < H; ++k) {
                const Fix16 even = L == 640 ? reference::scaled(in[b + 2 * k], shift) : in[b + 2 * k];
                const Fix16 odd = L == 640 ? reference::scaled(in[b + 2 * k + 1], shift) : in[b + 2 * k + 1];
                first[k] = reference::halved_sum(reversed ? odd : even, reversed ? even : odd);
                first[H + k] = reference::halved_difference(reversed ? odd : even, reversed ? even : odd);
            }
            for (int half = 0; half < 2; ++half) {
                const bool half_reversed = (reversed != 0) != (half == 1);
                for (int k = 0; k < Q; ++k) {
                    const Fix16 even = first[H * half + 2 * k];
                    const Fix16 odd = first[H * half + 2 * k + 1];
                    const Fix16 a = half_reversed ? odd : even;
                    const Fix16 d = half_reversed ? even : odd;
                    QUELLMARK_CHECK_SHORTCUT("DCT-IV butterfly", out[b + H * half + k], reference::halved_sum(a, d));
                    QUELLMARK_CHECK_SHORTCUT("DCT-IV butterfly", out[b + H * half + Q + k],
                                             reference::halved_difference(a, d));
                }
            }
        }
    }
}

// The weights of the block of 40's stage that give P and Q: of a block stored forward its
// sums and differences, of one stored reversed its differences (weights (-1, 1)) and sums.
struct PqWeights {
    alignas(16) Fix16 p[2][8];
    alignas(16) Fix16 q[2][8];
};
inline constexpr PqWeights pq_weights = {{{1, 1, 1, 1, 1, 1, 1, 1}, {-1, 1, -1, 1, -1, 1, -1, 1}},
                                         {{1, -1, 1, -1, 1, -1, 1, -1}, {1, 1, 1, 1, 1, 1, 1, 1}}};

// The difference weights of P (stored forward) and Q (stored reversed), and of their
// pairs 8 and 9 held together.
struct PqDifferenceWeights {
    alignas(16) Fix16 p[8];
    alignas(16) Fix16 q[8];
    alignas(16) Fix16 tails[8];
};
inline constexpr PqDifferenceWeights pq_difference_weights = {
    {1, -1, 1, -1, 1, -1, 1, -1}, {-1, 1, -1, 1, -1, 1, -1, 1}, {1, -1, 1, -1, -1, 1, -1, 1}};

// The last two butterfly stages (blocks of 40, then of 20) in one pass, into the core's
// lane order. Returns the largest magnitude of what they write.
Fix32 last_butterfly_stages(const Fix16* __restrict in, Fix16* __restrict out) {
    const __m128i* const p_weights = reinterpret_cast<const __m128i*>(pq_weights.p);
    const __m128i* const q_weights = reinterpret_cast<const __m128i*>(pq_weights.q);
    const __m128i sum_weights = pair_weights(1, 1);
    const __m128i p_difference_weights = _mm_load_si128(reinterpret_cast<const __m128i*>(pq_difference_weights.p));
    const __m128i q_difference_weights = _mm_load_si128(reinterpret_cast<const __m128i*>(pq_difference_weights.q));
    const __m128i tail_difference_weights =
        _mm_load_si128(reinterpret_cast<const __m128i*>(pq_difference_weights.tails));
    __m128i highest = _mm_setzero_si128();
    __m128i lowest = _mm_setzero_si128();
    for (int block = 0; block < 16; ++block) {
        const int b = 40 * block;
        const int reversed = stored_reversed(block);
        const __m128i to_p = _mm_load_si128(p_weights + reversed);
        const __m128i to_q = _mm_load_si128(q_weights + reversed);
        const auto halved = [](__m128i first, __m128i second, __m128i w) {
            return _mm_packs_epi32(halved_pairs(first, w), halved_pairs(second, w));
        };
        const __m128i pairs0 = load8<true>(in + b);
        const __m128i pairs1 = load8<true>(in + b + 8);
        const __m128i pairs2 = load8<true>(in + b + 16);
        const __m128i pairs3 = load8<true>(in + b + 24);
        const __m128i pairs4 = load8<true>(in + b + 32);
        // The block of 40: pairs 0 to 7 of P and of Q, and pairs 8 and 9 of both.
        const __m128i p_low = halved(pairs0, pairs1, to_p);
        const __m128i p_high = halved(pairs2, pairs3, to_p);
        const __m128i q_low = halved(pairs0, pairs1, to_q);
        const __m128i q_high = halved(pairs2, pairs3, to_q);
        const __m128i tails = _mm_packs_epi32(halved_pairs(pairs4, to_p), halved_pairs(pairs4, to_q));
        // The blocks of 20: x_0 .. x_7 and y_0 .. y_7 of each.
        const __m128i p_x = halved(p_low, p_high, sum_weights);
        const __m128i p_y = halved(p_low, p_high, p_difference_weights);
        const __m128i q_x = halved(q_low, q_high, sum_weights);
        const __m128i q_y = halved(q_low, q_high, q_difference_weights);
        // x, y 8 and 9 of both: pair 4 of the four lanes once y of P and x of Q are swapped.
        const __m128i tail_xy = _mm_shuffle_epi32(
            _mm_packs_epi32(halved_pairs(tails, sum_weights), halved_pairs(tails, tail_difference_weights)), 0xD8);
        highest = _mm_max_epi16(highest, _mm_max_epi16(_mm_max_epi16(p_x, p_y),
                                                       _mm_max_epi16(_mm_max_epi16(q_x, q_y), tail_xy)));
        lowest = _mm_min_epi16(lowest, _mm_min_epi16(_mm_min_epi16(p_x, p_y),
                                                     _mm_min_epi16(_mm_min_epi16(q_x, q_y), tail_xy)));
        // Pairs 0 to 3 of the four lanes: a 4 x 4 transpose of 32-bit lanes.
        const __m128i p_pairs_low = _mm_unpacklo_epi32(p_x, p_y);
        const __m128i p_pairs_high = _mm_unpackhi_epi32(p_x, p_y);
        const __m128i q_pairs_low = _mm_unpacklo_epi32(q_x, q_y);
        const __m128i q_pairs_high = _mm_unpackhi_epi32(q_x, q_y);
        store8<true>(out + b, _mm_unpacklo_epi64(p_pairs_low, q_pairs_low));
        store8<true>(out + b + 8, _mm_unpackhi_epi64(p_pairs_low, q_pairs_low));
        store8<true>(out + b + 16, _mm_unpacklo_epi64(p_pairs_high, q_pairs_high));
        store8<true>(out + b + 24, _mm_unpackhi_epi64(p_pairs_high, q_pairs_high));
        store8<true>(out + b + 32, tail_xy);
    }
    if constexpr (checked_build) {
        // The operators' two stages of each block in the true order.
        Fix16 in_order[640];
        core_input_in_order(out, in_order);
        for (int block = 0; block < 16; ++block) {
            const int b = 40 * block;
            const int reversed = stored_reversed(block);
            Fix16 forty[40];
            for (int k = 0; k < 20; ++k) {
                const Fix16 first = in[b + 2 * k];
                const Fix16 second = in[b + 2 * k + 1];
                forty[k] = reference::halved_sum(reversed ? second : first, reversed ? first : second);
                forty[20 + k] = reference::halved_difference(reversed ? second : first, reversed ? first : second);
            }
            for (int half = 0; half < 2; ++half) {
                const bool half_reversed = (reversed != 0) != (half == 1);
                for (int m = 0; m < 10; ++m) {
                    const Fix16 first = forty[20 * half + 2 * m];
                    const Fix16 second = forty[20 * half + 2 * m + 1];
                    const int k = half_reversed ? 9 - m : m;
                    const Fix16 a = half_reversed ? second : first;
                    const Fix16 d = half_reversed ? first : second;
                    QUELLMARK_CHECK_SHORTCUT("DCT-IV butterfly", in_order[b + 20 * half + k],
                                             reference::halved_sum(a, d));
                    QUELLMARK_CHECK_SHORTCUT("DCT-IV butterfly", in_order[b + 20 * half + 19 - k],
                                             reference::halved_difference(a, d));
                }
            }
        }
    }
    return largest_lane_magnitude(highest, lowest);
}

}  // namespace

}  // namespace QUELLMARK_BUILD
