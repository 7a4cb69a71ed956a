// How the SSE2 stages hold their values: loads and stores of eight values or of a short
// block's tail, multiply-add helpers for pairs, the order in which each butterfly block
// is stored, and the core's lane order. Part of the SSE2 kernel (dct_iv_sse2.h).
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "fixedpoint/basic_operators.h"

namespace QUELLMARK_BUILD {

namespace {

// Eight values; Aligned where they start on a 16-byte boundary, as every multiple of
// eight values in the work arrays does: aligned moves are the cheaper ones on some of
// these processors (an aligned load is one operation on the Pentium 4, Core 2 and K8,
// an unaligned one two).
template <bool Aligned = false>
inline __m128i load8(const Fix16* values) {
    const __m128i* at = reinterpret_cast<const __m128i*>(values);
    return Aligned ? _mm_load_si128(at) : _mm_loadu_si128(at);
}
template <bool Aligned = false>
inline void store8(Fix16* values, __m128i x) {
    __m128i* at = reinterpret_cast<__m128i*>(values);
    if constexpr (Aligned) {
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

// Whether block b of a butterfly stage is stored reversed (see butterfly_stage_pair in
// dct_iv_sse2_butterflies.h).
inline int stored_reversed(int b) { return __builtin_parity(static_cast<unsigned>(b)); }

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

}  // namespace

}  // namespace QUELLMARK_BUILD
