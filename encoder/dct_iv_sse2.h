// The DCT-IV's plain kernels for the builds with SSE2: eight 16-bit values per register.
// Every SSE2 build uses the same code whatever its tuning (left to itself, the compiler
// vectorizes such loops for some processors and not for others). Part of dct_iv.cpp,
// which includes it once and declares what it provides.
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "encoder/dct_iv_bounds.h"
#include "encoder/operator_reference.h"
#include "fixedpoint/shortcut_check.h"

namespace QUELLMARK_BUILD {

namespace {

// Eight values; ALIGNED where they start on a 16-byte boundary, as every multiple of
// eight values in the work arrays does: aligned moves are the cheaper ones on some of
// these processors (an aligned load is one operation on the Pentium 4, Core 2 and K8,
// an unaligned one two).
template <bool ALIGNED = false>
inline __m128i load8(const Fix16* values) {
    const __m128i* at = reinterpret_cast<const __m128i*>(values);
    return ALIGNED ? _mm_load_si128(at) : _mm_loadu_si128(at);
}
template <bool ALIGNED = false>
inline void store8(Fix16* values, __m128i x) {
    __m128i* at = reinterpret_cast<__m128i*>(values);
    if constexpr (ALIGNED) {
        _mm_store_si128(at, x);
    } else {
        _mm_storeu_si128(at, x);
    }
}

// The last T = 2 or 4 values of a short block (or 8, their pairs): loaded into, and stored
// from, the low lanes of a register (never past the block), and reversed there.
template <int T>
inline __m128i load_low(const Fix16* values) {
    static_assert(T == 2 || T == 4 || T == 8);
    if constexpr (T == 8) {
        return load8(values);
    } else if constexpr (T == 4) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(values));
    } else {
        std::int32_t word;
        std::memcpy(&word, values, sizeof word);
        return _mm_cvtsi32_si128(word);
    }
}

template <int T>
inline void store_low(Fix16* values, __m128i x) {
    if constexpr (T == 4) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(values), x);
    } else {
        const std::int32_t word = _mm_cvtsi128_si32(x);
        std::memcpy(values, &word, sizeof word);
    }
}

template <int T>
inline __m128i reverse_low(__m128i x) {
    return T == 4 ? _mm_shufflelo_epi16(x, 0x1B) : _mm_shufflelo_epi16(x, 0xE1);
}

// pmaddwd weights for pairs held as 32-bit lanes (even value in the low half): with
// weights (w0, w1), each lane becomes w0 even + w1 odd, exact in 32 bits.
inline __m128i pair_weights(int even, int odd) {
    const std::uint32_t pair = static_cast<std::uint16_t>(even) | std::uint32_t{static_cast<std::uint16_t>(odd)} << 16;
    return _mm_set1_epi32(static_cast<std::int32_t>(pair));
}

// The halved weighted sums of four pairs, floor((w0 even + w1 odd) / 2), as 32-bit lanes.
// pmaddwd gives the exact sum (no weight here is -32768), so no sign extension is needed.
inline __m128i halved_pairs(__m128i pairs, __m128i weights) {
    return _mm_srai_epi32(_mm_madd_epi16(pairs, weights), 1);
}

// Four pairs in reverse order.
inline __m128i reverse_pairs(__m128i pairs) { return _mm_shuffle_epi32(pairs, 0x1B); }

// Whether block b of a butterfly stage is stored reversed (see butterfly_stage_pair).
inline int stored_reversed(int b) { return __builtin_parity(static_cast<unsigned>(b)); }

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
// 2^shift (a +- d) >> 1 = 2^(shift - 1) (a +- d) exactly (HALVED_BY_WEIGHTS).
template <int L, bool PRESHIFT = false, bool HALVED_BY_WEIGHTS = false>
void butterfly_stage_pair(const Fix16* __restrict in, Fix16* __restrict out, [[maybe_unused]] Fix16 shift = 0) {
    constexpr int H = L / 2;
    constexpr int Q = L / 4;
    static_assert(H % 16 == 0);
    static_assert(L == 640 || (!PRESHIFT && !HALVED_BY_WEIGHTS));
    static_assert(!(PRESHIFT && HALVED_BY_WEIGHTS));
    const int scale = L == 640 && !PRESHIFT ? 1 << (HALVED_BY_WEIGHTS ? shift - 1 : shift) : 1;
    const auto first_halved = [](__m128i pairs, __m128i weights) {
        return HALVED_BY_WEIGHTS ? _mm_madd_epi16(pairs, weights) : halved_pairs(pairs, weights);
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
                if constexpr (PRESHIFT) pairs[r] = _mm_sra_epi16(_mm_sll_epi16(pairs[r], left), right);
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

// The core runs four groups at a time, one group per 32-bit lane, from registers that
// each hold one pair of the four groups. The last two butterfly stages write their
// outputs in that order (the core's lane order), measured while still in registers:
// no reversing shuffles, no transposing loads and no separate scan of the core's input.
// The pairs stay in whatever order the butterflies leave them, and the weights follow
// it: lane by lane, the core weights of the two positions the lane holds.
//
// The last butterfly stage leaves, of each block of 20, the halved sums x_m (m = 0 .. 9,
// from its pairs in storage order) in its first group of ten and the halved differences
// y_m in its second; x_m lands at position m and y_m at 9 - m when the block is stored
// forward, the other way round when it is stored reversed. Of the two blocks of 20 in a
// block of 40 (its halved sums, stored as the block of 40, then its halved differences,
// stored the other way) call P the one stored forward and Q the other. The four lanes
// hold P's x, P's y, Q's x and Q's y, so lanes 0 and 3 always hold their values in
// position order and 1 and 2 in reverse: the same weights for every block. Pair j of a
// lane holds m = 2j and 2j + 1; the five registers of a block of 40 are stored one after
// another. Lanes 0 and 1 are the two halves of P, as the first rotation stage pairs them.
constexpr bool lane_in_order(int lane) { return lane == 0 || lane == 3; }

// Where lane's group lies in a block of 40: P is the halved sums (at 0) of a block stored
// forward, the halved differences (at 20) of one stored reversed.
constexpr int lane_group_offset(int lane, int reversed) {
    const int p_at = 20 * reversed;
    const int q_at = 20 - p_at;
    return (lane < 2 ? p_at : q_at) + 10 * (lane % 2);
}

// The values of 640 in the core's lane order, in the true order.
void core_input_in_order(const Fix16* lanes, Fix16* in_order) {
    for (int block = 0; block < 16; ++block) {
        const int b = 40 * block;
        for (int lane = 0; lane < 4; ++lane) {
            for (int m = 0; m < 10; ++m) {
                const int at = lane_group_offset(lane, stored_reversed(block)) + (lane_in_order(lane) ? m : 9 - m);
                in_order[b + at] = lanes[b + 8 * (m / 2) + 2 * lane + m % 2];
            }
        }
    }
}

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

// A rotation table as (p, q) weight pairs per position n of a block's first half: output
// n is front[2n] p[n] + front[2n + 1] q[n], output L - 1 - n is back[2n] p[n] + back[2n + 1]
// q[n], so that one 16-bit multiply-add of a register interleaving p and q gives both
// products' sum. Even positions rotate with (c, s) as (c, -s) and (s, c), odd positions
// as (c, s) and (s, -c); no table entry is -32768, so the negations are exact. The back
// outputs come reversed from pairs reversed in their register, four at a time, so their
// weights are also held with each four positions reversed.
template <int L>
struct RotationWeights {
    alignas(16) Fix16 front_pairs[L];
    alignas(16) Fix16 back_pairs[L];
    alignas(16) Fix16 back_pairs_reversed[L];
};

template <int L>
constexpr RotationWeights<L> make_rotation_weights() {
    const Fix16* table = rotation_table<L>();
    RotationWeights<L> w{};
    for (int n = 0; n < L / 2; ++n) {
        const Fix16 c = table[2 * n];
        const Fix16 s = table[2 * n + 1];
        const bool even = n % 2 == 0;
        w.front_pairs[2 * n] = c;
        w.front_pairs[2 * n + 1] = static_cast<Fix16>(even ? -s : s);
        w.back_pairs[2 * n] = s;
        w.back_pairs[2 * n + 1] = static_cast<Fix16>(even ? c : -c);
    }
    for (int n = 0; n < L / 2; ++n) {
        const int quad = n - n % 4;
        const int from = quad + 3 < L / 2 ? quad + 3 - n % 4 : n;
        w.back_pairs_reversed[2 * n] = w.back_pairs[2 * from];
        w.back_pairs_reversed[2 * n + 1] = w.back_pairs[2 * from + 1];
    }
    return w;
}

template <int L>
inline constexpr RotationWeights<L> rotation_weights = make_rotation_weights<L>();

// Eight positions n .. n + 7 of a rotation stage of block length L, from the registers
// of p and q at those positions: the front outputs n .. n + 7, and the back outputs
// L - 8 - n .. L - 1 - n in their order in memory. p and q interleaved into pairs, each
// pair multiplied by its weight pair and summed in one step. The back outputs go out in
// reverse order: their pairs are reversed four at a time (pshufd, which also spares
// copying the pairs that pmaddwd overwrites) and the two fours swapped.
template <int L>
inline void rotate_eight(__m128i p, __m128i q, int n, __m128i& front, __m128i& back) {
    const RotationWeights<L>& w = rotation_weights<L>;
    const __m128i rounding = _mm_set1_epi32(16384);
    const __m128i low = _mm_unpacklo_epi16(p, q);
    const __m128i high = _mm_unpackhi_epi16(p, q);
    const __m128i* front_weights = reinterpret_cast<const __m128i*>(w.front_pairs + 2 * n);
    const __m128i* back_weights = reinterpret_cast<const __m128i*>(w.back_pairs_reversed + 2 * n);
    const __m128i back_low = _mm_add_epi32(_mm_madd_epi16(reverse_pairs(low), _mm_load_si128(back_weights)), rounding);
    const __m128i back_high =
        _mm_add_epi32(_mm_madd_epi16(reverse_pairs(high), _mm_load_si128(back_weights + 1)), rounding);
    const __m128i front_low = _mm_add_epi32(_mm_madd_epi16(low, _mm_load_si128(front_weights)), rounding);
    const __m128i front_high = _mm_add_epi32(_mm_madd_epi16(high, _mm_load_si128(front_weights + 1)), rounding);
    front = _mm_packs_epi32(_mm_srai_epi32(front_low, 15), _mm_srai_epi32(front_high, 15));
    back = _mm_packs_epi32(_mm_srai_epi32(back_high, 15), _mm_srai_epi32(back_low, 15));
}

// The operators' output m of the rotation stage of block length L on the block at in.
template <int L>
Fix16 reference_rotated(const Fix16* in, int m) {
    const RotationWeights<L>& w = rotation_weights<L>;
    const int n = m < L / 2 ? m : L - 1 - m;
    const Fix16* pairs = m < L / 2 ? w.front_pairs : w.back_pairs;
    return reference::rotated(pairs[2 * n], in[n], pairs[2 * n + 1], in[L / 2 + n]);
}

template <int L>
void rotation_plain(const Fix16* __restrict in, Fix16* __restrict out) {
    constexpr int H = L / 2;
    // Half-blocks of 10 and 20 end in 2 and 4 positions, which the low lanes take.
    constexpr int TAIL = H % 8;
    static_assert(TAIL == 0 || TAIL == 2 || TAIL == 4);
    const RotationWeights<L>& w = rotation_weights<L>;
    // The last stage writes the caller's coefficients, of unknown alignment.
    constexpr bool OUT_ALIGNED = L >= 80 && L != 640;
    for (int b = 0; b < 640; b += L) {
        const Fix16* p = in + b;
        const Fix16* q = in + b + H;
        int n = 0;
        for (; n + 8 <= H; n += 8) {
            __m128i front;
            __m128i back;
            rotate_eight<L>(load8<L >= 80>(p + n), load8<L >= 80>(q + n), n, front, back);
            store8<OUT_ALIGNED>(out + b + n, front);
            store8<OUT_ALIGNED>(out + b + L - 8 - n, back);
        }
        if constexpr (TAIL != 0) {
            const __m128i rounding = _mm_set1_epi32(16384);
            const __m128i low = _mm_unpacklo_epi16(load_low<TAIL>(p + n), load_low<TAIL>(q + n));
            const __m128i front =
                _mm_add_epi32(_mm_madd_epi16(low, load_low<2 * TAIL>(w.front_pairs + 2 * n)), rounding);
            const __m128i back = _mm_add_epi32(_mm_madd_epi16(low, load_low<2 * TAIL>(w.back_pairs + 2 * n)), rounding);
            store_low<TAIL>(out + b + n, _mm_packs_epi32(_mm_srai_epi32(front, 15), front));
            store_low<TAIL>(out + b + L - TAIL - n, reverse_low<TAIL>(_mm_packs_epi32(_mm_srai_epi32(back, 15), back)));
        }
        if constexpr (checked_build) {
            for (int m = 0; m < H; ++m) {
                QUELLMARK_CHECK_SHORTCUT(
                    "DCT-IV rotation", out[b + m],
                    reference::rotated(w.front_pairs[2 * m], p[m], w.front_pairs[2 * m + 1], q[m]));
                QUELLMARK_CHECK_SHORTCUT("DCT-IV rotation", out[b + L - 1 - m],
                                         reference::rotated(w.back_pairs[2 * m], p[m], w.back_pairs[2 * m + 1], q[m]));
            }
        }
    }
}

// Two rotation stages, of block lengths L and 2L, in one pass: eight positions n of the
// two blocks that the second stage merges give it its positions n and L - 8 - n, so their
// outputs stay in registers instead of being stored and reloaded.
// The last two positions (8 and 9) of a block of 20 as pairs (8, 9, 9, 8): the weights of
// its front outputs 8 and 9, then of its back outputs at 10 and 11, in memory order.
struct Rotation20TailWeights {
    alignas(16) Fix16 lane[8];
};

constexpr Rotation20TailWeights make_rotation_20_tail_weights() {
    const RotationWeights<20>& w = rotation_weights<20>;
    return {{w.front_pairs[16], w.front_pairs[17], w.front_pairs[18], w.front_pairs[19], w.back_pairs[18],
             w.back_pairs[19], w.back_pairs[16], w.back_pairs[17]}};
}

inline constexpr Rotation20TailWeights rotation_20_tail_weights = make_rotation_20_tail_weights();

template <int L>
void rotation_pair_plain(const Fix16* __restrict in, Fix16* __restrict out) {
    static_assert(L == 20 || L % 16 == 0);
    constexpr int H = L / 2;
    constexpr bool OUT_ALIGNED = 2 * L != 640;
    for (int b = 0; b < 640; b += 2 * L) {
        const Fix16* first = in + b;
        const Fix16* second = in + b + L;
        if constexpr (L == 20) {
            // Blocks of 20: positions 0 to 7 as eight, and 8, 9 with their back outputs
            // (memory positions 8 to 11) as four, which are the middle four of the block
            // of 40; its positions 0 to 7 and 12 to 19 come from the eights.
            const auto rotate_block = [](const Fix16* block, __m128i& front, __m128i& back, __m128i& middle) {
                rotate_eight<20>(load8(block), load8(block + 10), 0, front, back);
                const __m128i tail_pairs =
                    _mm_shuffle_epi32(_mm_unpacklo_epi16(load_low<2>(block + 8), load_low<2>(block + 18)), 0x14);
                const __m128i tail = _mm_srai_epi32(
                    _mm_add_epi32(_mm_madd_epi16(tail_pairs, _mm_load_si128(reinterpret_cast<const __m128i*>(
                                                                 rotation_20_tail_weights.lane))),
                                  _mm_set1_epi32(16384)),
                    15);
                middle = _mm_packs_epi32(tail, tail);
            };
            __m128i first_front, first_back, first_middle;
            __m128i second_front, second_back, second_middle;
            rotate_block(first, first_front, first_back, first_middle);
            rotate_block(second, second_front, second_back, second_middle);
            __m128i front;
            __m128i back;
            rotate_eight<40>(first_front, second_front, 0, front, back);
            store8<true>(out + b, front);
            store8<true>(out + b + 32, back);
            rotate_eight<40>(first_back, second_back, 12, front, back);
            store8(out + b + 12, front);
            store8(out + b + 20, back);
            const RotationWeights<40>& w = rotation_weights<40>;
            const __m128i rounding = _mm_set1_epi32(16384);
            const __m128i pairs = _mm_unpacklo_epi16(first_middle, second_middle);
            const __m128i middle_front = _mm_add_epi32(
                _mm_madd_epi16(pairs, _mm_load_si128(reinterpret_cast<const __m128i*>(w.front_pairs + 16))), rounding);
            const __m128i middle_back = _mm_add_epi32(
                _mm_madd_epi16(reverse_pairs(pairs),
                               _mm_load_si128(reinterpret_cast<const __m128i*>(w.back_pairs_reversed + 16))),
                rounding);
            const __m128i both = _mm_packs_epi32(_mm_srai_epi32(middle_front, 15), _mm_srai_epi32(middle_back, 15));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + b + 8), both);
            _mm_storeh_pi(reinterpret_cast<__m64*>(out + b + 28), _mm_castsi128_ps(both));
        }
        for (int n = 0; L != 20 && n < H; n += 8) {
            __m128i first_front;
            __m128i first_back;
            __m128i second_front;
            __m128i second_back;
            rotate_eight<L>(load8<true>(first + n), load8<true>(first + H + n), n, first_front, first_back);
            rotate_eight<L>(load8<true>(second + n), load8<true>(second + H + n), n, second_front, second_back);
            __m128i front;
            __m128i back;
            rotate_eight<2 * L>(first_front, second_front, n, front, back);
            store8<OUT_ALIGNED>(out + b + n, front);
            store8<OUT_ALIGNED>(out + b + 2 * L - 8 - n, back);
            rotate_eight<2 * L>(first_back, second_back, L - 8 - n, front, back);
            store8<OUT_ALIGNED>(out + b + L - 8 - n, front);
            store8<OUT_ALIGNED>(out + b + L + n, back);
        }
        if constexpr (checked_build) {
            const RotationWeights<2 * L>& w = rotation_weights<2 * L>;
            for (int m = 0; m < L; ++m) {
                QUELLMARK_CHECK_SHORTCUT("DCT-IV rotation", out[b + m],
                                         reference::rotated(w.front_pairs[2 * m], reference_rotated<L>(first, m),
                                                            w.front_pairs[2 * m + 1], reference_rotated<L>(second, m)));
                QUELLMARK_CHECK_SHORTCUT("DCT-IV rotation", out[b + 2 * L - 1 - m],
                                         reference::rotated(w.back_pairs[2 * m], reference_rotated<L>(first, m),
                                                            w.back_pairs[2 * m + 1], reference_rotated<L>(second, m)));
            }
        }
    }
}

// Rotation stages L and 2L from in to out: in one pass where the bound on the inputs
// keeps both plain, otherwise one at a time with their own bounds and fallbacks. Returns
// a bound on the outputs.
template <int L>
int rotation_stage_pair(const Fix16* __restrict in, Fix16* __restrict out, int input_bound) {
    if (input_bound > ROTATION_PLAIN_LIMIT) input_bound = magnitude_bound(in, ROTATION_PLAIN_LIMIT);
    if (input_bound <= ROTATION_PLAIN_LIMIT && rotated_bound(input_bound) <= ROTATION_PLAIN_LIMIT) {
        rotation_pair_plain<L>(in, out);
        return rotated_bound(rotated_bound(input_bound));
    }
    alignas(16) Fix16 middle[640];
    return rotation_stage<2 * L>(middle, out, rotation_stage<L>(in, middle, input_bound));
}

// The core and the first two rotation stages (blocks of 20, then of 40) in one pass, from
// the core's input in its lane order to the second stage's outputs in the true order. The
// core leaves output k of P's two halves and of Q's in the four lanes of a register, so
// two such registers packed hold the pairs (first half, second half) of positions k and
// k + 1 of P and of Q that a stage of 20 multiplies: the core's outputs are never
// transposed back. That stage's outputs of positions m (0 to 9 forward, 19 to 10 back)
// come as P, Q pairs, which the stage of 40 multiplies in turn: P is its first block of
// 20 when the block of 40 is stored forward, its second otherwise, so its weights come
// swapped for the blocks stored reversed.
//
// The stage of 40 reads five registers of four positions m each, shuffled (pshufd) so that
// its outputs come in memory order; per multiply-add, the positions of its four lanes:
struct FortyStageLanes {
    int m[4];
    bool back;  // the back outputs 39 - m, otherwise the front ones m
};
inline constexpr FortyStageLanes forty_stage_lanes[10] = {
    {{0, 1, 2, 3}, false},     {{4, 5, 6, 7}, false},     {{8, 9, 10, 11}, false},  {{12, 13, 14, 15}, false},
    {{16, 17, 18, 19}, false}, {{19, 18, 17, 16}, true},  {{15, 14, 13, 12}, true}, {{11, 10, 9, 8}, true},
    {{7, 6, 5, 4}, true},      {{3, 2, 1, 0}, true},
};

struct CoreRotationWeights {
    alignas(16) Fix16 twenty_front[5][8];  // positions 2i, 2i + 1, as P, Q, P, Q
    alignas(16) Fix16 twenty_back[5][8];
    alignas(16) Fix16 forty[2][10][8];  // [block of 40 stored reversed][multiply-add]
};

constexpr CoreRotationWeights make_core_rotation_weights() {
    const RotationWeights<20>& w20 = rotation_weights<20>;
    const RotationWeights<40>& w40 = rotation_weights<40>;
    CoreRotationWeights w{};
    for (int i = 0; i < 5; ++i) {
        for (int lane = 0; lane < 4; ++lane) {
            const int n = 2 * i + lane / 2;
            w.twenty_front[i][2 * lane] = w20.front_pairs[2 * n];
            w.twenty_front[i][2 * lane + 1] = w20.front_pairs[2 * n + 1];
            w.twenty_back[i][2 * lane] = w20.back_pairs[2 * n];
            w.twenty_back[i][2 * lane + 1] = w20.back_pairs[2 * n + 1];
        }
    }
    for (int reversed = 0; reversed < 2; ++reversed) {
        for (int i = 0; i < 10; ++i) {
            const Fix16* pairs = forty_stage_lanes[i].back ? w40.back_pairs : w40.front_pairs;
            for (int lane = 0; lane < 4; ++lane) {
                const int m = forty_stage_lanes[i].m[lane];
                // A lane holds (P, Q): (first, second) block of 20, or swapped.
                w.forty[reversed][i][2 * lane] = pairs[2 * m + reversed];
                w.forty[reversed][i][2 * lane + 1] = pairs[2 * m + 1 - reversed];
            }
        }
    }
    return w;
}

inline constexpr CoreRotationWeights core_rotation_weights = make_core_rotation_weights();

// (sum + 16384) >> 15 of four multiply-adds.
inline __m128i rounded_products(__m128i pairs, __m128i weights) {
    return _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(pairs, weights), _mm_set1_epi32(16384)), 15);
}

// For core inputs within CORE_AND_ROTATION_PAIR_PLAIN_LIMIT.
[[gnu::noinline]] void core_and_first_rotations(const Fix16* __restrict in, Fix16* __restrict out) {
    const __m128i* const core_weights = reinterpret_cast<const __m128i*>(core_lane_weights.lane);
    const __m128i* const twenty_front = reinterpret_cast<const __m128i*>(core_rotation_weights.twenty_front);
    const __m128i* const twenty_back = reinterpret_cast<const __m128i*>(core_rotation_weights.twenty_back);
    for (int block = 0; block < 16; ++block) {
        const int g = 40 * block;
        __m128i pairs[5];
#pragma GCC unroll 5
        for (int j = 0; j < 5; ++j) pairs[j] = load8<true>(in + g + 8 * j);
        const auto output = [&](int k) { return core_lane_output(pairs, core_weights, k); };
        // The stage of 20 at positions 2i and 2i + 1: the front outputs m = 2i, 2i + 1 and
        // the back ones m = 19 - 2i, 18 - 2i, each as P, Q.
        __m128i front[5];
        __m128i back[5];
#pragma GCC unroll 5
        for (int i = 0; i < 5; ++i) {
            const __m128i twenty_pairs = _mm_packs_epi32(output(2 * i), output(2 * i + 1));
            front[i] = rounded_products(twenty_pairs, _mm_load_si128(twenty_front + i));
            back[i] = rounded_products(twenty_pairs, _mm_load_si128(twenty_back + i));
        }
        // The stage of 40: its P, Q pairs at m = 0 to 3, 4 to 7, (8, 9, 11, 10),
        // (13, 12, 15, 14) and (17, 16, 19, 18), shuffled into forty_stage_lanes' order.
        const __m128i* const forty = reinterpret_cast<const __m128i*>(core_rotation_weights.forty[stored_reversed(block)]);
        const __m128i m0 = _mm_packs_epi32(front[0], front[1]);
        const __m128i m4 = _mm_packs_epi32(front[2], front[3]);
        const __m128i m8 = _mm_packs_epi32(front[4], back[4]);
        const __m128i m12 = _mm_packs_epi32(back[3], back[2]);
        const __m128i m16 = _mm_packs_epi32(back[1], back[0]);
        const auto rotated = [&](__m128i lanes, int i) { return rounded_products(lanes, _mm_load_si128(forty + i)); };
        store8<true>(out + g, _mm_packs_epi32(rotated(m0, 0), rotated(m4, 1)));
        store8<true>(out + g + 8,
                     _mm_packs_epi32(rotated(_mm_shuffle_epi32(m8, 0xB4), 2), rotated(_mm_shuffle_epi32(m12, 0xB1), 3)));
        store8<true>(out + g + 16,
                     _mm_packs_epi32(rotated(_mm_shuffle_epi32(m16, 0xB1), 4), rotated(_mm_shuffle_epi32(m16, 0x4E), 5)));
        store8<true>(out + g + 24,
                     _mm_packs_epi32(rotated(_mm_shuffle_epi32(m12, 0x4E), 6), rotated(_mm_shuffle_epi32(m8, 0x1E), 7)));
        store8<true>(out + g + 32, _mm_packs_epi32(rotated(reverse_pairs(m4), 8), rotated(reverse_pairs(m0), 9)));
    }
    if constexpr (checked_build) {
        // The operators' core and two rotation stages.
        Fix16 core_input[640];
        Fix16 core_output[640];
        core_input_in_order(in, core_input);
        reference::core(core_input, core_output);
        for (int b = 0; b < 640; b += 40) {
            const Fix16* first = core_output + b;
            const Fix16* second = core_output + b + 20;
            const RotationWeights<40>& w = rotation_weights<40>;
            for (int m = 0; m < 20; ++m) {
                QUELLMARK_CHECK_SHORTCUT("DCT-IV rotation", out[b + m],
                                         reference::rotated(w.front_pairs[2 * m], reference_rotated<20>(first, m),
                                                            w.front_pairs[2 * m + 1], reference_rotated<20>(second, m)));
                QUELLMARK_CHECK_SHORTCUT("DCT-IV rotation", out[b + 39 - m],
                                         reference::rotated(w.back_pairs[2 * m], reference_rotated<20>(first, m),
                                                            w.back_pairs[2 * m + 1], reference_rotated<20>(second, m)));
            }
        }
    }
}

void transform_stages(const Fix16* __restrict v, Fix16 shift, Fix16* __restrict c, Fix16* __restrict work_a,
                      Fix16* __restrict work_b) {
    // Left shifts up to 14 scale through the weights; other shifts (right, or left on
    // values that can only be 0 or -1) shift the inputs first.
    if (shift >= 1 && shift <= 14) {
        butterfly_stage_pair<640, false, true>(v, work_b, shift);
    } else if (shift == 0) {
        butterfly_stage_pair<640>(v, work_b);
    } else {
        butterfly_stage_pair<640, true>(v, work_b, shift);
    }
    butterfly_stage_pair<160>(work_b, work_a);
    const Fix32 core_input_bound = last_butterfly_stages(work_a, work_b);
    int bound;
    if (core_input_bound <= CORE_AND_ROTATION_PAIR_PLAIN_LIMIT) {
        core_and_first_rotations(work_b, work_a);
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
        bound = rotation_stage_pair<20>(core_output, work_a, bound);
    }
    bound = rotation_stage_pair<80>(work_a, work_b, bound);
    rotation_stage_pair<320>(work_b, c, bound);
}

}  // namespace

}  // namespace QUELLMARK_BUILD
