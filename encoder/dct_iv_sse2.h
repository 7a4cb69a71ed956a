// The DCT-IV's plain kernels for the builds with SSE2: eight 16-bit values per register.
// Every SSE2 build uses the same code whatever its tuning (left to itself, the compiler
// vectorizes such loops for some processors and not for others). Part of dct_iv.cpp,
// which includes it once and declares what it provides.
#pragma once

#include <emmintrin.h>

#include <cstring>

#include "encoder/dct_iv_bounds.h"
#include "encoder/operator_reference.h"
#include "fixedpoint/shortcut_check.h"

namespace QUELLMARK_BUILD {

namespace {

// Eight 16-bit values in reverse order.
inline __m128i reverse8(__m128i x) {
    x = _mm_shufflelo_epi16(x, 0x1B);
    x = _mm_shufflehi_epi16(x, 0x1B);
    return _mm_shuffle_epi32(x, 0x4E);
}

inline __m128i load8(const Fix16* values) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(values)); }
inline void store8(Fix16* values, __m128i x) { _mm_storeu_si128(reinterpret_cast<__m128i*>(values), x); }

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

// One butterfly stage of block length L, eight pairs at a time; the first stage (L =
// 640) also scales its inputs by the frame's normalization shift.
template <int L>
void butterfly_stage(const Fix16* __restrict in, Fix16* __restrict out, [[maybe_unused]] Fix16 shift = 0) {
    constexpr int H = L / 2;
    // Blocks of 20 and 40 end in 2 and 4 pairs, which the low lanes take; no block
    // leaves pairs for a scalar loop.
    constexpr int TAIL = H % 8;
    static_assert(TAIL == 0 || TAIL == 2 || TAIL == 4);
    static_assert(L != 640 || TAIL == 0);
    const __m128i left = _mm_cvtsi32_si128(shift > 0 ? shift : 0);
    const __m128i right = _mm_cvtsi32_si128(shift < 0 ? -shift : 0);
    for (int b = 0; b < 640; b += L) {
        int k = 0;
        // Each pair is one 32-bit lane, even value in the low half.
        for (; k + 8 <= H; k += 8) {
            const __m128i pairs0 = load8(in + b + 2 * k);
            const __m128i pairs1 = load8(in + b + 2 * k + 8);
            __m128i a0 = _mm_srai_epi32(_mm_slli_epi32(pairs0, 16), 16);
            __m128i d0 = _mm_srai_epi32(pairs0, 16);
            __m128i a1 = _mm_srai_epi32(_mm_slli_epi32(pairs1, 16), 16);
            __m128i d1 = _mm_srai_epi32(pairs1, 16);
            if (L == 640) {
                a0 = _mm_sra_epi32(_mm_sll_epi32(a0, left), right);
                d0 = _mm_sra_epi32(_mm_sll_epi32(d0, left), right);
                a1 = _mm_sra_epi32(_mm_sll_epi32(a1, left), right);
                d1 = _mm_sra_epi32(_mm_sll_epi32(d1, left), right);
            }
            const __m128i sums = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(a0, d0), 1),
                                                 _mm_srai_epi32(_mm_add_epi32(a1, d1), 1));
            const __m128i differences = _mm_packs_epi32(_mm_srai_epi32(_mm_sub_epi32(a0, d0), 1),
                                                        _mm_srai_epi32(_mm_sub_epi32(a1, d1), 1));
            store8(out + b + k, sums);
            store8(out + b + L - 8 - k, reverse8(differences));
        }
        if constexpr (TAIL != 0) {
            const __m128i pairs = load_low<2 * TAIL>(in + b + 2 * k);
            __m128i a = _mm_srai_epi32(_mm_slli_epi32(pairs, 16), 16);
            __m128i d = _mm_srai_epi32(pairs, 16);
            const __m128i sums = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(a, d), 1), a);
            const __m128i differences = _mm_packs_epi32(_mm_srai_epi32(_mm_sub_epi32(a, d), 1), a);
            store_low<TAIL>(out + b + k, sums);
            store_low<TAIL>(out + b + L - TAIL - k, reverse_low<TAIL>(differences));
        }
        if constexpr (checked_build) {
            for (k = 0; k < H; ++k) {
                const Fix16 a = L == 640 ? reference::scaled(in[b + 2 * k], shift) : in[b + 2 * k];
                const Fix16 d = L == 640 ? reference::scaled(in[b + 2 * k + 1], shift) : in[b + 2 * k + 1];
                QUELLMARK_CHECK_SHORTCUT("DCT-IV butterfly", out[b + k], reference::halved_sum(a, d));
                QUELLMARK_CHECK_SHORTCUT("DCT-IV butterfly", out[b + L - 1 - k], reference::halved_difference(a, d));
            }
        }
    }
}

void butterflies(const Fix16* __restrict v, Fix16 shift, Fix16* __restrict out, Fix16* __restrict scratch) {
    butterfly_stage<640>(v, scratch, shift);
    butterfly_stage<320>(scratch, out);
    butterfly_stage<160>(out, scratch);
    butterfly_stage<80>(scratch, out);
    butterfly_stage<40>(out, scratch);
    butterfly_stage<20>(scratch, out);
}

// The exact largest magnitude: as cheap here as any coarser bound, and its tighter
// bound spares later stages more scans.
Fix32 magnitude_bound(const Fix16* values, Fix32 /* limit */) {
    __m128i highest = _mm_setzero_si128();
    __m128i lowest = _mm_setzero_si128();
    for (int i = 0; i < 640; i += 8) {
        const __m128i x = load8(values + i);
        highest = _mm_max_epi16(highest, x);
        lowest = _mm_min_epi16(lowest, x);
    }
    // Largest and smallest lane: fold the halves, then the quarters, then the pairs.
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

// The core weights for 16-bit multiply-adds: output k of a group is the sum over input
// pairs (2j, 2j + 1) of M[2j][k] u[2j] + M[2j + 1][k] u[2j + 1]. For each pair j and each
// four outputs 4c .. 4c + 3 (8 and 9 padded with zero weights to four), the register
// holds the weight pairs of those outputs, to multiply a register holding the input
// pair four times.
struct CorePairWeights {
    alignas(16) Fix16 lane[5][3][8];
};

constexpr CorePairWeights make_core_pair_weights() {
    CorePairWeights w{};
    for (int j = 0; j < 5; ++j) {
        for (int k = 0; k < 10; ++k) {
            w.lane[j][k / 4][2 * (k % 4)] = core_matrix[10 * (2 * j) + k];
            w.lane[j][k / 4][2 * (k % 4) + 1] = core_matrix[10 * (2 * j + 1) + k];
        }
    }
    return w;
}

inline constexpr CorePairWeights core_pair_weights = make_core_pair_weights();

// Out of line, so that its loop has the registers to itself.
[[gnu::noinline]] void core_plain(const Fix16* __restrict in, Fix16* __restrict out) {
    for (int g = 0; g < 640; g += 10) {
        const Fix16* u = in + g;
        // Sums start at the rounding offset; exact integer sums, in any order.
        const __m128i* w = reinterpret_cast<const __m128i*>(core_pair_weights.lane);
        __m128i acc0 = _mm_set1_epi32(16384);
        __m128i acc1 = acc0;
        __m128i acc2 = acc0;
#pragma GCC unroll 5
        for (int j = 0; j < 5; ++j) {
            std::int32_t pair;
            std::memcpy(&pair, u + 2 * j, sizeof pair);
            const __m128i inputs = _mm_set1_epi32(pair);
            acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(inputs, _mm_load_si128(w + 3 * j)));
            acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(inputs, _mm_load_si128(w + 3 * j + 1)));
            acc2 = _mm_add_epi32(acc2, _mm_madd_epi16(inputs, _mm_load_si128(w + 3 * j + 2)));
        }
        // (2 acc + 32768) >> 16, which fits 16 bits below the plain limit.
        store8(out + g, _mm_packs_epi32(_mm_srai_epi32(acc0, 15), _mm_srai_epi32(acc1, 15)));
        const std::int32_t last_two = _mm_cvtsi128_si32(_mm_packs_epi32(_mm_srai_epi32(acc2, 15), acc2));
        std::memcpy(out + g + 8, &last_two, sizeof last_two);
        if constexpr (checked_build) {
            for (int k = 0; k < 10; ++k) {
                QUELLMARK_CHECK_SHORTCUT("DCT-IV core", out[g + k], reference::core_output(u, k));
            }
        }
    }
}

// A rotation table as (p, q) weight pairs per position n of a block's first half: output
// n is front[2n] p[n] + front[2n + 1] q[n], output L - 1 - n is back[2n] p[n] + back[2n + 1]
// q[n], so that one 16-bit multiply-add of a register interleaving p and q gives both
// products' sum. Even positions rotate with (c, s) as (c, -s) and (s, c), odd positions
// as (c, s) and (s, -c); no table entry is -32768, so the negations are exact.
template <int L>
struct RotationWeights {
    alignas(16) Fix16 front_pairs[L];
    alignas(16) Fix16 back_pairs[L];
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
    return w;
}

template <int L>
inline constexpr RotationWeights<L> rotation_weights = make_rotation_weights<L>();

template <int L>
void rotation_plain(const Fix16* __restrict in, Fix16* __restrict out) {
    constexpr int H = L / 2;
    // Half-blocks of 10 and 20 end in 2 and 4 positions, which the low lanes take.
    constexpr int TAIL = H % 8;
    static_assert(TAIL == 0 || TAIL == 2 || TAIL == 4);
    const RotationWeights<L>& w = rotation_weights<L>;
    const __m128i rounding = _mm_set1_epi32(16384);
    for (int b = 0; b < 640; b += L) {
        const Fix16* p = in + b;
        const Fix16* q = in + b + H;
        int n = 0;
        // p and q interleaved into pairs, each pair multiplied by its weight pair and
        // summed in one step; the back outputs are reversed in the register.
        for (; n + 8 <= H; n += 8) {
            const __m128i pn = load8(p + n);
            const __m128i qn = load8(q + n);
            const __m128i low = _mm_unpacklo_epi16(pn, qn);
            const __m128i high = _mm_unpackhi_epi16(pn, qn);
            const __m128i* front = reinterpret_cast<const __m128i*>(w.front_pairs + 2 * n);
            const __m128i* back = reinterpret_cast<const __m128i*>(w.back_pairs + 2 * n);
            const __m128i front_low = _mm_add_epi32(_mm_madd_epi16(low, _mm_load_si128(front)), rounding);
            const __m128i front_high = _mm_add_epi32(_mm_madd_epi16(high, _mm_load_si128(front + 1)), rounding);
            const __m128i back_low = _mm_add_epi32(_mm_madd_epi16(low, _mm_load_si128(back)), rounding);
            const __m128i back_high = _mm_add_epi32(_mm_madd_epi16(high, _mm_load_si128(back + 1)), rounding);
            store8(out + b + n, _mm_packs_epi32(_mm_srai_epi32(front_low, 15), _mm_srai_epi32(front_high, 15)));
            store8(out + b + L - 8 - n,
                   reverse8(_mm_packs_epi32(_mm_srai_epi32(back_low, 15), _mm_srai_epi32(back_high, 15))));
        }
        if constexpr (TAIL != 0) {
            const __m128i low = _mm_unpacklo_epi16(load_low<TAIL>(p + n), load_low<TAIL>(q + n));
            const __m128i front = _mm_add_epi32(_mm_madd_epi16(low, load_low<2 * TAIL>(w.front_pairs + 2 * n)), rounding);
            const __m128i back = _mm_add_epi32(_mm_madd_epi16(low, load_low<2 * TAIL>(w.back_pairs + 2 * n)), rounding);
            store_low<TAIL>(out + b + n, _mm_packs_epi32(_mm_srai_epi32(front, 15), front));
            store_low<TAIL>(out + b + L - TAIL - n, reverse_low<TAIL>(_mm_packs_epi32(_mm_srai_epi32(back, 15), back)));
        }
        if constexpr (checked_build) {
            for (int m = 0; m < H; ++m) {
                QUELLMARK_CHECK_SHORTCUT("DCT-IV rotation", out[b + m],
                                         reference::rotated(w.front_pairs[2 * m], p[m], w.front_pairs[2 * m + 1], q[m]));
                QUELLMARK_CHECK_SHORTCUT("DCT-IV rotation", out[b + L - 1 - m],
                                         reference::rotated(w.back_pairs[2 * m], p[m], w.back_pairs[2 * m + 1], q[m]));
            }
        }
    }
}

void rotations(Fix16* __restrict in, Fix16* __restrict c, Fix16* __restrict scratch, int input_bound) {
    int bound = rotation_stage<20>(in, scratch, input_bound);
    bound = rotation_stage<40>(scratch, in, bound);
    bound = rotation_stage<80>(in, scratch, bound);
    bound = rotation_stage<160>(scratch, in, bound);
    bound = rotation_stage<320>(in, scratch, bound);
    rotation_stage<640>(scratch, c, bound);
}

}  // namespace

}  // namespace QUELLMARK_BUILD
