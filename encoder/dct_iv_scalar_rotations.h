// The scalar rotation stages: three products per rotation, two stages at a time. Part
// of the scalar kernel (dct_iv_scalar.h).
#pragma once

#include <cstdint>
#include <type_traits>

#include "encoder/dct_iv_bounds.h"
#include "encoder/dct_iv_scalar_scans.h"
#include "encoder/operator_reference.h"
#include "fixedpoint/shortcut_check.h"

namespace QUELLMARK_BUILD {

namespace {

// A rotation table as three products per pair instead of four. Position n of a block's
// first half p and second half q gives output n (front) and output L - 1 - n (back):
//   even n, weights (c, -s) and (s, c): t = c (p + q), front = t - (c + s) q, back = t + (s - c) p;
//   odd n, weights (c, s) and (s, -c):  t = s (p + q), front = t + (c - s) p, back = t - (c + s) q.
// Exact regroupings of c p -+ s q and s p +- c q, so the rounding sees the same sums; within
// the plain limit t and each product fit 32 bits (both proved below, on rotate itself).
// shared is the weight of p + q; front and back weigh the input named above.
template <int L>
struct ThreeProductWeights {
    Fix32 shared[L / 2], front[L / 2], back[L / 2];
};

template <int L>
constexpr ThreeProductWeights<L> make_three_product_weights() {
    const Fix16* table = rotation_table<L>();
    ThreeProductWeights<L> w{};
    for (int n = 0; n < L / 2; ++n) {
        const Fix32 c = table[2 * n];
        const Fix32 s = table[2 * n + 1];
        const bool even = n % 2 == 0;
        w.shared[n] = even ? c : s;
        w.front[n] = even ? -(c + s) : c - s;
        w.back[n] = even ? s - c : -(c + s);
    }
    return w;
}

template <int L>
inline constexpr ThreeProductWeights<L> three_product_weights = make_three_product_weights<L>();

// The weights of a stage with the positions reversed: entry i holds position L / 2 - 1 - i,
// so that a pair's step at position n reaches the second stage's back position
// (2H - 1 - n) with the same index as position n (the pairs read the first half).
template <int L>
constexpr ThreeProductWeights<L> reversed_three_product_weights() {
    const ThreeProductWeights<L>& w = three_product_weights<L>;
    ThreeProductWeights<L> r{};
    for (int i = 0; i < L / 2; ++i) {
        r.shared[i] = w.shared[L / 2 - 1 - i];
        r.front[i] = w.front[L / 2 - 1 - i];
        r.back[i] = w.back[L / 2 - 1 - i];
    }
    return r;
}

template <int L>
inline constexpr ThreeProductWeights<L> three_product_weights_reversed = reversed_three_product_weights<L>();

// Whether rotate keeps the rounding offset in t, so that each output is t plus a product:
// an add, where GCC 12.2 (Debian 12.2) would fold the offset into each output's
// three-operand lea. On the P6 a lea, a shift and a multiply all queue for port 0 and an
// add takes either of two: i686 and pentium3m P6 -1.0%; generic 486 -0.6%, Pentium -0.7%
// (a lea there waits a clock for the product it adds). On the C3s, where both cost a clock,
// it is an instruction more (c3 +1.2%, c3-2 +2.0%), so not there: GCC tunes c3-2 as a
// pentium2 and c3 as a 486. The native builds without SSE2 take it too, so that the tests
// run this form.
#if defined(__tune_i386__) || (defined(__tune_pentiumpro__) && !defined(__tune_pentium2__)) || \
    (defined(__x86_64__) && !defined(__SSE2__))
inline constexpr bool rounding_offset_kept_in_t = true;
#else
inline constexpr bool rounding_offset_kept_in_t = false;
#endif

// The two rotated values of p and q (of a position of parity Odd) within the plain limit,
// as (sum + 16384) >> 15 of the three products, with the weights at entry i of w.
template <int L, bool Odd>
[[gnu::always_inline]] constexpr void rotate(const ThreeProductWeights<L>& w, int i, Fix32 p, Fix32 q, Fix32& front,
                                             Fix32& back) {
    Fix32 t = w.shared[i] * (p + q) + 16384;
    if constexpr (rounding_offset_kept_in_t) {
        // An empty asm that may change t as far as GCC knows: the offset stays added in.
        if (!std::is_constant_evaluated()) asm("" : "+r"(t));
    }
    if constexpr (Odd) {
        front = (t + w.front[i] * p) >> 15;
        back = (t + w.back[i] * q) >> 15;
    } else {
        front = (t + w.front[i] * q) >> 15;
        back = (t + w.back[i] * p) >> 15;
    }
}

// The same for position n of a stage of length L.
template <int L, bool Odd>
[[gnu::always_inline]] constexpr void rotate(int n, Fix32 p, Fix32 q, Fix32& front, Fix32& back) {
    rotate<L, Odd>(three_product_weights<L>, n, p, q, front, back);
}

// The proof of rotate, evaluated at compile time: the very calls the stages make (by
// position, and by reversed index as the second stage of a pair reaches its back
// positions) give the operators' rotation of the table's (c, s), round(c p - s q) and
// round(s p + c q) at even positions, round(c p + s q) and round(s p - c q) at odd ones
// (within the plain limit no operator saturates, so these exact roundings are its
// values), for every position of every stage. The inputs are the corners of the plain
// limit, where the three products' partial sums are largest (they are linear in p and q;
// a signed overflow stops the evaluation), and a few others: a swapped operand, a wrong
// sign or a lost term changes an output.
constexpr Fix32 rounded_exactly(long long sum) { return static_cast<Fix32>((sum + 16384) >> 15); }

template <int L, bool Odd>
constexpr bool rotate_gives_the_operators_rotation_at(int n) {
    const Fix16* table = rotation_table<L>();
    const long long c = table[2 * n];
    const long long s = table[2 * n + 1];
    constexpr Fix32 limit = ROTATION_PLAIN_LIMIT;
    constexpr Fix32 inputs[][2] = {{limit, limit},  {limit, -limit}, {-limit, limit}, {-limit, -limit},
                                   {limit, 0},      {0, limit},      {-limit, 1},     {12345, -6789},
                                   {-1, 2},         {3, 0},          {0, -16383},     {7, 21845}};
    for (const auto& [p, q] : inputs) {
        const Fix32 front = rounded_exactly(Odd ? c * p + s * q : c * p - s * q);
        const Fix32 back = rounded_exactly(Odd ? s * p - c * q : s * p + c * q);
        Fix32 by_position_front = 0, by_position_back = 0, by_reversed_front = 0, by_reversed_back = 0;
        rotate<L, Odd>(n, p, q, by_position_front, by_position_back);
        rotate<L, Odd>(three_product_weights_reversed<L>, L / 2 - 1 - n, p, q, by_reversed_front, by_reversed_back);
        if (by_position_front != front || by_position_back != back || by_reversed_front != front ||
            by_reversed_back != back) {
            return false;
        }
    }
    return true;
}

template <int L>
constexpr bool rotate_gives_the_operators_rotation() {
    for (int n = 0; n < L / 2; n += 2) {
        if (!rotate_gives_the_operators_rotation_at<L, false>(n)) return false;
        if (!rotate_gives_the_operators_rotation_at<L, true>(n + 1)) return false;
    }
    return true;
}
static_assert(rotate_gives_the_operators_rotation<20>() && rotate_gives_the_operators_rotation<40>() &&
              rotate_gives_the_operators_rotation<80>() && rotate_gives_the_operators_rotation<160>() &&
              rotate_gives_the_operators_rotation<320>() && rotate_gives_the_operators_rotation<640>());

// The checked build's comparison of the two rotated values of position n of a stage of
// length L with the operators' (within the plain bounds every value here fits 16 bits).
template <int L>
[[maybe_unused]] void check_rotated(int n, Fix32 p, Fix32 q, Fix32 front, Fix32 back) {
    const Fix16* table = rotation_table<L>();
    const Fix16 c = table[2 * n];
    const Fix16 s = table[2 * n + 1];
    const Fix16 p16 = static_cast<Fix16>(p);
    const Fix16 q16 = static_cast<Fix16>(q);
    const bool even = n % 2 == 0;
    QUELLMARK_CHECK_SHORTCUT("DCT-IV rotation", front, reference::rotated(c, p16, even ? negate(s) : s, q16));
    QUELLMARK_CHECK_SHORTCUT("DCT-IV rotation", back, reference::rotated(s, p16, even ? c : negate(c), q16));
}

// Position n (of parity Odd) of one stage on its own: the pair is read once and both
// outputs are stored, the back one reversed.
template <int L, bool Odd>
[[gnu::always_inline]] inline void rotate_one_stage_at(const Fix16* __restrict in, Fix16* __restrict out, int n) {
    constexpr int H = L / 2;
    const Fix32 p = in[n];
    const Fix32 q = in[H + n];
    Fix32 front;
    Fix32 back;
    rotate<L, Odd>(n, p, q, front, back);
    out[n] = static_cast<Fix16>(front);
    out[L - 1 - n] = static_cast<Fix16>(back);
    if constexpr (checked_build) check_rotated<L>(n, p, q, front, back);
}

// One stage on its own, where the paired stages cannot run plain.
template <int L>
void rotation_plain(const Fix16* __restrict in, Fix16* __restrict out) {
    static_assert(L % 4 == 0);
    for (int b = 0; b < 640; b += L) {
        for (int n = 0; n < L / 2; n += 2) {
            rotate_one_stage_at<L, false>(in + b, out + b, n);
            rotate_one_stage_at<L, true>(in + b, out + b, n + 1);
        }
    }
}

// Where a step of two stages (below) stores its four outputs:
//  - forward: o is the second-stage block, each output at its position; for the first
//    pair, whose weights are constants.
//  - from_back: o is the back pair's front output, o = block + 2H - 1 - n, from which
//    every output is addressed, so that one pointer and the position's index reach all
//    four outputs and all the weights: a step can do with two address registers instead
//    of four, which leaves the values their registers. For the later pairs, whose
//    weights are read through that index.
enum class TwoStageStores { forward, from_back };

// Position n (of parity Odd) of two stages at once, of block length L and then 2L, in
// one block of the second stage: blocks A and B of the first. Position n of each
// first-stage pair feeds pairs n and 2H - 1 - n of the second (the latter of the other
// parity), so four inputs give four outputs with no store and reload between. Within
// the plain limits every value fits 16 bits and needs no narrowing. Block B is loaded
// after block A's pair is rotated, and the front outputs are stored before the back pair
// is rotated, so that fewer values are live at once.
template <int L, bool Odd, TwoStageStores Stores, class Out>
[[gnu::always_inline]] inline void rotate_two_stages_at(const Fix32* __restrict block, Out* __restrict o, int n) {
    constexpr int H = L / 2;
    const Fix32 pa = block[n];
    const Fix32 qa = block[H + n];
    Fix32 a_front, a_back, b_front, b_back;
    rotate<L, Odd>(n, pa, qa, a_front, a_back);
    const Fix32 pb = block[2 * H + n];
    const Fix32 qb = block[3 * H + n];
    rotate<L, Odd>(n, pb, qb, b_front, b_back);
    const int m = 2 * H - 1 - n;
    Fix32 front_front, front_back, back_front, back_back;
    rotate<2 * L, Odd>(n, a_front, b_front, front_front, front_back);
    if constexpr (Stores == TwoStageStores::forward) {
        o[n] = static_cast<Out>(front_front);
        o[4 * H - 1 - n] = static_cast<Out>(front_back);
    } else {
        o[2 * H] = static_cast<Out>(front_back);
    }
    rotate<2 * L, !Odd>(three_product_weights_reversed<2 * L>, n, a_back, b_back, back_front, back_back);
    if constexpr (Stores == TwoStageStores::forward) {
        o[m] = static_cast<Out>(back_front);
        o[2 * H + n] = static_cast<Out>(back_back);
    } else {
        o[0] = static_cast<Out>(back_front);
        // The two outputs reached through the index last, together: stored where they
        // are computed, GCC 12.2 (Debian 12.2) allocates the later pairs' loops worse
        // (i686 build 1,114 instructions per frame more: P6 +1.5%, Nehemiah +1.0%).
        o[2 * n - (2 * H - 1)] = static_cast<Out>(front_front);
        o[2 * n + 1] = static_cast<Out>(back_back);
    }
    if constexpr (checked_build) {
        check_rotated<L>(n, pa, qa, a_front, a_back);
        check_rotated<L>(n, pb, qb, b_front, b_back);
        check_rotated<2 * L>(n, a_front, b_front, front_front, front_back);
        check_rotated<2 * L>(m, a_back, b_back, back_front, back_back);
    }
}

// 640 values from one array into another of another width (they fit 16 bits).
template <class From, class To>
void copy_values(const From* __restrict from, To* __restrict to) {
    for (int i = 0; i < 640; ++i) to[i] = static_cast<To>(from[i]);
}

// Two rotation stages at once, of block length L and then 2L, a pair of positions per
// step (so that their parities are constants). Only when neither stage can saturate;
// otherwise the stages run one by one on 16-bit copies in scratch_a and scratch_b.
// Returns a bound on the output magnitudes, as rotation_stage does. Out is the element
// type written: 32 bits between the pairs, 16 for the coefficients. A nonzero OutOffset
// says that out is in + OutOffset, in one array: each block's inputs are then addressed
// from its output pointer, so that a step needs one address register fewer.
template <int L, class Out, int OutOffset = 0>
int rotation_stage_pair(const Fix32* __restrict in, Out* __restrict out, Fix16* __restrict scratch_a,
                        Fix16* __restrict scratch_b, int input_bound) {
    static_assert(L % 4 == 0);
    // A carried bound grows by the weight limit each stage and may be well above the
    // values: rescan against the pair's own limit before splitting the stages.
    if (input_bound > ROTATION_PAIR_PLAIN_LIMIT) input_bound = word_magnitude_bound(in, ROTATION_PAIR_PLAIN_LIMIT);
    if (input_bound > ROTATION_PAIR_PLAIN_LIMIT) {
        copy_values(in, scratch_a);
        const int bound = rotation_stage<L>(scratch_a, scratch_b, input_bound);
        if constexpr (sizeof(Out) == sizeof(Fix16)) {
            return rotation_stage<2 * L>(scratch_b, out, bound);
        } else {
            const int out_bound = rotation_stage<2 * L>(scratch_b, scratch_a, bound);
            copy_values(static_cast<const Fix16*>(scratch_a), out);
            return out_bound;
        }
    }
    for (int b = 0; b < 640; b += 2 * L) {
        // Both first-stage blocks from one pointer, so that one register reaches both.
        Out* o = out + b;
        const Fix32* block = in + b;
        if constexpr (OutOffset != 0) block = o - OutOffset;
        if constexpr (L == 20) {
            // The first pair's ten positions in full, so that their weights are
            // constants, which each build multiplies its own way (by shifts and adds
            // where its tuning prefers them); the later pairs have too many positions.
#pragma GCC unroll 5
            for (int n = 0; n < L / 2; n += 2) {
                rotate_two_stages_at<L, false, TwoStageStores::forward>(block, o, n);
                rotate_two_stages_at<L, true, TwoStageStores::forward>(block, o, n + 1);
            }
        } else {
            Out* back = o + L - 1;
            for (int n = 0; n < L / 2; n += 2) {
                rotate_two_stages_at<L, false, TwoStageStores::from_back>(block, back, n);
                rotate_two_stages_at<L, true, TwoStageStores::from_back>(block, back - 1, n + 1);
                back -= 2;
            }
        }
    }
    return rotated_bound(rotated_bound(input_bound));
}

// The six rotation stages, three pairs, from the core's output in words[640..1279] into c,
// given a bound on their input's magnitudes. words[0..639] holds the values between the
// first two pairs; the scratch arrays are for the operators' path.
void rotations(Fix32* words, Fix16* __restrict c, Fix16* __restrict scratch_a, Fix16* __restrict scratch_b,
               int input_bound) {
    // words[640..1279] to words[0..639], back to words[640..1279], then to c.
    int bound = rotation_stage_pair<20, Fix32, -640>(words + 640, words, scratch_a, scratch_b, input_bound);
    bound = rotation_stage_pair<80, Fix32, 640>(words, words + 640, scratch_a, scratch_b, bound);
    rotation_stage_pair<320>(words + 640, c, scratch_a, scratch_b, bound);
}

}  // namespace

}  // namespace QUELLMARK_BUILD
