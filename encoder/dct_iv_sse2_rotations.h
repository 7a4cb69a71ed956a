// The SSE2 rotation stages: eight positions per multiply-add, two stages at a time, the
// first two fused with the core where its input allows. Part of the SSE2 kernel
// (dct_iv_sse2.h).
#pragma once

#include <emmintrin.h>

#include "encoder/dct_iv_bounds.h"
#include "encoder/dct_iv_sse2_core.h"
#include "encoder/dct_iv_sse2_lanes.h"
#include "encoder/dct_iv_sse2_scans.h"
#include "encoder/operator_reference.h"
#include "fixedpoint/shortcut_check.h"

namespace QUELLMARK_BUILD {

namespace {

// A rotation table as (p, q) weight pairs per position n of a block's first half: output
// n is front[2n] p[n] + front[2n + 1] q[n], output L - 1 - n is back[2n] p[n] + back[2n + 1]
// q[n], so that one 16-bit multiply-add of a register interleaving p and q gives both
// products' sum. Even positions rotate with (c, s) as (c, -s) and (s, c), odd positions
// as (c, s) and (s, -c); no table entry is -32768, so the negations are exact. The back
// outputs come reversed from pairs reversed in their register, four at a time, so their
// weights are also held with each four positions reversed.
template <int L>
struct RotationLaneWeights {
    alignas(16) Fix16 front_pairs[L];
    alignas(16) Fix16 back_pairs[L];
    alignas(16) Fix16 back_pairs_reversed[L];
};

template <int L>
constexpr RotationLaneWeights<L> make_rotation_lane_weights() {
    const Fix16* table = rotation_table<L>();
    RotationLaneWeights<L> w{};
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
inline constexpr RotationLaneWeights<L> rotation_lane_weights = make_rotation_lane_weights<L>();

// Eight positions n .. n + 7 of a rotation stage of block length L, from the registers
// of p and q at those positions: the front outputs n .. n + 7, and the back outputs
// L - 8 - n .. L - 1 - n in their order in memory. p and q interleaved into pairs, each
// pair multiplied by its weight pair and summed in one step. The back outputs go out in
// reverse order: their pairs are reversed four at a time (pshufd, which also spares
// copying the pairs that pmaddwd overwrites) and the two fours swapped.
template <int L>
inline void rotate_eight(__m128i p, __m128i q, int n, __m128i& front, __m128i& back) {
    const RotationLaneWeights<L>& w = rotation_lane_weights<L>;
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
    const RotationLaneWeights<L>& w = rotation_lane_weights<L>;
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
    const RotationLaneWeights<L>& w = rotation_lane_weights<L>;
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

// The last two positions (8 and 9) of a block of 20 as pairs (8, 9, 9, 8): the weights of
// its front outputs 8 and 9, then of its back outputs at 10 and 11, in memory order.
struct Rotation20TailWeights {
    alignas(16) Fix16 lane[8];
};

constexpr Rotation20TailWeights make_rotation_20_tail_weights() {
    const RotationLaneWeights<20>& w = rotation_lane_weights<20>;
    return {{w.front_pairs[16], w.front_pairs[17], w.front_pairs[18], w.front_pairs[19], w.back_pairs[18],
             w.back_pairs[19], w.back_pairs[16], w.back_pairs[17]}};
}

inline constexpr Rotation20TailWeights rotation_20_tail_weights = make_rotation_20_tail_weights();

// Two rotation stages, of block lengths L and 2L, in one pass: eight positions n of the
// two blocks that the second stage merges give it its positions n and L - 8 - n, so their
// outputs stay in registers instead of being stored and reloaded.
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
            const RotationLaneWeights<40>& w = rotation_lane_weights<40>;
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
            const RotationLaneWeights<2 * L>& w = rotation_lane_weights<2 * L>;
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
    const RotationLaneWeights<20>& w20 = rotation_lane_weights<20>;
    const RotationLaneWeights<40>& w40 = rotation_lane_weights<40>;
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

// For core inputs within CORE_AND_ROTATION_PAIR_PLAIN_LIMIT, where the sums of pairs of
// rows 2 and 7 fit 16 bits.
static_assert(core_pair_sum_terms() * CORE_AND_ROTATION_PAIR_PLAIN_LIMIT <= 32767);
[[gnu::noinline]] void core_and_first_rotations(const Fix16* __restrict in, Fix16* __restrict out) {
    const __m128i* const core_weights = reinterpret_cast<const __m128i*>(core_lane_weights.lane);
    const __m128i* const twenty_front = reinterpret_cast<const __m128i*>(core_rotation_weights.twenty_front);
    const __m128i* const twenty_back = reinterpret_cast<const __m128i*>(core_rotation_weights.twenty_back);
    for (int block = 0; block < 16; ++block) {
        const int g = 40 * block;
        __m128i pairs[5];
#pragma GCC unroll 5
        for (int j = 0; j < 5; ++j) pairs[j] = load8<true>(in + g + 8 * j);
        const __m128i sum0 = core_pair_sum<0>(pairs);
        const __m128i sum1 = core_pair_sum<1>(pairs);
        const auto output = [&](int k) {
            if (k == core_regrouped_rows[0]) return core_regrouped_output<0>(sum0, sum1);
            if (k == core_regrouped_rows[1]) return core_regrouped_output<1>(sum0, sum1);
            return core_lane_output(pairs, core_weights, k);
        };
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
            const RotationLaneWeights<40>& w = rotation_lane_weights<40>;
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

}  // namespace

}  // namespace QUELLMARK_BUILD
