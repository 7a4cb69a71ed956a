// MLT analysis: window the previous and current frame, fold them to 640 values and measure
// these for the normalization shift. The frame loop runs fold_step inline (frame_loop.cpp);
// window_and_fold.cpp compiles the same step out of line for tests, tools and benchmarks
// (window_and_fold, encoder.h). Each build has one fold kernel: fold_history_and_frame with
// SSE2, fold_frame_and_carry without.
#pragma once

#include "encoder/encoder.h"
#include "encoder/operator_reference.h"
#include "encoder/tables.h"
#include "fixedpoint/shortcut_check.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace QUELLMARK_BUILD {

namespace {

// The window weights in the order the folds use them: for output i of each half, the
// weight of the sample read forwards and of the sample read backwards.
struct FoldWeights {
    Fix16 previous_backward[320];  // W[319 - i], for h[319 - i]
    Fix16 previous_forward[320];   // W[320 + i], for h[320 + i]
    Fix16 current_forward[320];    // W[639 - i], for x[i]
    Fix16 current_backward[320];   // W[i], for x[639 - i]
};

constexpr FoldWeights make_fold_weights() {
    FoldWeights weights{};
    for (int i = 0; i < 320; ++i) {
        weights.previous_backward[i] = analysis_window[319 - i];
        weights.previous_forward[i] = analysis_window[320 + i];
        weights.current_forward[i] = analysis_window[639 - i];
        weights.current_backward[i] = analysis_window[i];
    }
    return weights;
}

inline constexpr FoldWeights fold_weights = make_fold_weights();

// The largest sum of the two (non-negative) window weights that one folded value pairs.
constexpr int largest_fold_weight_sum() {
    int largest = 0;
    for (int i = 0; i < 320; ++i) {
        if (fold_weights.previous_backward[i] < 0 || fold_weights.previous_forward[i] < 0 ||
            fold_weights.current_forward[i] < 0 || fold_weights.current_backward[i] < 0) {
            return 65536;  // a negative weight breaks the bound below
        }
        const int previous = fold_weights.previous_backward[i] + fold_weights.previous_forward[i];
        const int current = fold_weights.current_forward[i] + fold_weights.current_backward[i];
        largest = previous > largest ? previous : largest;
        largest = current > largest ? current : largest;
    }
    return largest;
}

// Each value pairs two samples whose window weights add up to at most 25872, so
// 2 * 25872 * 32768 + 32768 bounds every accumulated value: the products, sums and
// roundings of the operators cannot saturate, and plain arithmetic gives their values.
// No folded value reaches 25873 in magnitude, so none is -32768 and every plain
// magnitude is abs_s.
static_assert(largest_fold_weight_sum() == 25872);
static_assert(2LL * largest_fold_weight_sum() * 32768 + 32768 <= 2147483647);

// The checked build's comparison of a whole folded frame with the operators; nothing
// elsewhere.
inline void check_folded_frame([[maybe_unused]] const Fix16* h, [[maybe_unused]] const Fix16* x,
                               [[maybe_unused]] const Fix16* v) {
    if constexpr (checked_build) {
        for (int i = 0; i < 640; ++i) QUELLMARK_CHECK_SHORTCUT("window and fold", v[i], reference::folded_value(h, x, i));
    }
}

#ifdef __SSE2__
// The weights of each output as one pair, for 16-bit multiply-adds of registers that
// interleave the two samples: (W[319 - i], W[320 + i]) for the previous frame and
// (W[639 - i], -W[i]) for the current one (no weight is -32768, so negating is exact).
struct PairedFoldWeights {
    alignas(16) Fix16 previous[640];
    alignas(16) Fix16 current[640];
};

constexpr PairedFoldWeights make_paired_fold_weights() {
    PairedFoldWeights weights{};
    for (int i = 0; i < 320; ++i) {
        weights.previous[2 * i] = fold_weights.previous_backward[i];
        weights.previous[2 * i + 1] = fold_weights.previous_forward[i];
        weights.current[2 * i] = fold_weights.current_forward[i];
        weights.current[2 * i + 1] = static_cast<Fix16>(-fold_weights.current_backward[i]);
    }
    return weights;
}

inline constexpr PairedFoldWeights paired_fold_weights = make_paired_fold_weights();

// Eight values with their two halves swapped: the last four, then the first four, loaded
// as two halves (no shuffle).
inline __m128i load_halves_swapped(const Fix16* values) {
    const __m128i last = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(values + 4));
    return _mm_castps_si128(_mm_loadh_pi(_mm_castsi128_ps(last), reinterpret_cast<const __m64*>(values)));
}

// Eight values reversed within each half.
inline __m128i reverse_halves(__m128i x) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0x1B), 0x1B); }

// Eight outputs (acc + 16384) >> 15 of the sample pairs (first[j], second[j]), given the
// samples with their halves swapped (outputs 4 to 7, then 0 to 3): the samples read
// backwards reversed within each half and those read forwards loaded halves swapped,
// which together is one shuffle fewer than reversing the backward ones whole.
inline __m128i fold8_halves_swapped(__m128i first, __m128i second, const Fix16* weight_pairs) {
    const __m128i* w = reinterpret_cast<const __m128i*>(weight_pairs);
    const __m128i rounding = _mm_set1_epi32(16384);
    const __m128i outputs_4_to_7 =
        _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(first, second), _mm_load_si128(w + 1)), rounding);
    const __m128i outputs_0_to_3 =
        _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(first, second), _mm_load_si128(w)), rounding);
    return _mm_packs_epi32(_mm_srai_epi32(outputs_0_to_3, 15), _mm_srai_epi32(outputs_4_to_7, 15));
}

// The SSE2 kernel: folds the history h and the frame x into all of v and measures v.
// Each frame is thus folded twice, as x and as the next frame's h: the vector fold is
// cheap, and a whole frame per call keeps v in step with its measures.
inline FrameMagnitudes fold_history_and_frame(const Fix16* __restrict h, const Fix16* __restrict x,
                                              Fix16* __restrict v) {
    // Eight outputs at a time: the samples read backwards are reversed in the register
    // and interleaved with those read forwards, then multiplied and summed in pairs.
    // The sums fit 16 bits, so the saturating pack changes nothing. Each eight are
    // measured while still in a register: magnitudes as the larger of v and -v (no folded
    // value is -32768), summed in pairs into 32-bit lanes.
    auto load8 = [](const Fix16* values) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(values)); };
    const __m128i zero = _mm_setzero_si128();
    const __m128i ones = _mm_set1_epi16(1);
    __m128i highest = zero;
    __m128i sums = zero;
    auto store_and_measure8 = [&](Fix16* out, __m128i folded) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), folded);
        const __m128i magnitudes = _mm_max_epi16(folded, _mm_sub_epi16(zero, folded));
        highest = _mm_max_epi16(highest, magnitudes);
        sums = _mm_add_epi32(sums, _mm_madd_epi16(magnitudes, ones));
    };
    for (int i = 0; i < 320; i += 8) {
        store_and_measure8(v + i, fold8_halves_swapped(reverse_halves(load8(h + 312 - i)), load_halves_swapped(h + 320 + i),
                                                       paired_fold_weights.previous + 2 * i));
    }
    for (int i = 0; i < 320; i += 8) {
        store_and_measure8(v + 320 + i,
                           fold8_halves_swapped(load_halves_swapped(x + i), reverse_halves(load8(x + 632 - i)),
                                                paired_fold_weights.current + 2 * i));
    }
    check_folded_frame(h, x, v);

    highest = _mm_max_epi16(highest, _mm_shuffle_epi32(highest, 0x4E));
    highest = _mm_max_epi16(highest, _mm_shuffle_epi32(highest, 0xB1));
    highest = _mm_max_epi16(highest, _mm_shufflelo_epi16(highest, 0xB1));
    sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, 0x4E));
    sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, 0xB1));
    return {static_cast<Fix16>(_mm_cvtsi128_si32(highest)), _mm_cvtsi128_si32(sums)};
}
#else
// Without a vector unit each pair of samples (a, b) = (x[k], x[639 - k]) is folded into
// two values with three products instead of four: with c = W[639 - k] and s = W[k], the
// frame's own value 320 + k is c a - s b and the next frame's value 319 - k is s a + c b
// (the next frame's history is this frame). With t = c (a + b) these are exactly
// t - (c + s) b and t + (s - c) a. The weights are widened to 32 bits so that a multiply
// can read its weight from memory.
struct CarriedFoldWeights {
    Fix32 pair[320];     // c, for a + b
    Fix32 own[320];      // c + s, for b
    Fix32 carried[320];  // s - c, for a
};

constexpr CarriedFoldWeights make_carried_fold_weights() {
    CarriedFoldWeights weights{};
    for (int k = 0; k < 320; ++k) {
        const Fix32 c = analysis_window[639 - k];
        const Fix32 s = analysis_window[k];
        weights.pair[k] = c;
        weights.own[k] = c + s;
        weights.carried[k] = s - c;
    }
    return weights;
}

inline constexpr CarriedFoldWeights carried_fold_weights = make_carried_fold_weights();

// |a + b| <= 65536, so c (a + b) + 16384 fits 32 bits for every c below; the products
// (c + s) b and (s - c) a are smaller, and the two sums are the folded values' rounded
// accumulations, which the bound above keeps in range.
constexpr bool carried_fold_fits() {
    for (int k = 0; k < 320; ++k) {
        const long long c = analysis_window[639 - k];
        const long long s = analysis_window[k];
        if (c < 0 || s < 0 || c * 65536 + 16384 > 2147483647) return false;
    }
    return true;
}
static_assert(carried_fold_fits());

// The magnitude of value = acc >> 15, acc its rounded accumulation, without a branch on
// its sign (random here, so a branch mispredicts half the time where there is no cmov).
// With cmov, the negated value chosen on its sign: one instruction fewer than the sign
// mask, and no second shift (320 instructions a frame; P6 -0.2%, K7 -0.4%, Nehemiah
// -0.3%). Without: acc < 0 exactly when value < 0 (-1 comes from acc in -32768 .. -1), so
// acc's sign mask negates value by xor and subtract.
constexpr Fix32 magnitude_of_rounded(Fix32 value, [[maybe_unused]] Fix32 acc) {
    if constexpr (has_conditional_moves) {
        return value < 0 ? -value : value;
    } else {
        const Fix32 sign = acc >> 31;
        return (value ^ sign) - sign;
    }
}

// magnitude_of_rounded on every folded value, from the lowest and the highest
// accumulation that rounds to it (acc's sign is the same across each).
constexpr bool rounded_magnitudes_are_exact() {
    for (Fix32 value = -25872; value <= 25872; ++value) {
        const Fix32 lowest_acc = value * 32768;
        const Fix32 expected = value < 0 ? -value : value;
        if (magnitude_of_rounded(value, lowest_acc) != expected ||
            magnitude_of_rounded(value, lowest_acc + 32767) != expected) {
            return false;
        }
    }
    return true;
}
static_assert(rounded_magnitudes_are_exact());

// The kernel without SSE2: folds x into the second half of v and the first half of next_v
// (the next frame's) and measures all of v, whose first half the step before carried in
// (the fold of the history). The first half is measured in the same loop, in another
// order (the measures do not depend on it), so that one loop and two sums measure the
// frame.
// Two pairs a pass where cmov exists: one index step and one loop branch for both (320
// instructions a frame fewer; P6 -0.2%, K7 -0.5%, Nehemiah -0.3%). Without cmov the
// maxima are branches, around which GCC 12.2 spills the unrolled loop's indices (800
// instructions a frame more; K6 +1.1%, C3 +0.6%, 486 and P5 +0.3%).
constexpr int fold_unroll = has_conditional_moves ? 2 : 1;
inline FrameMagnitudes fold_frame_and_carry(const Fix16* __restrict x, Fix16* __restrict v,
                                            Fix16* __restrict next_v) {
    const CarriedFoldWeights& cw = carried_fold_weights;
    Fix32 max_magnitude = 0;
    [[maybe_unused]] Fix32 earlier_max_magnitude = 0;
    Fix32 magnitude_sum = 0;
#pragma GCC unroll fold_unroll
    for (int k = 0; k < 320; ++k) {
        const Fix32 a = x[k];
        const Fix32 b = x[639 - k];
        const Fix32 t = cw.pair[k] * (a + b) + 16384;
        const Fix32 carried_acc = t + cw.carried[k] * a;
        next_v[319 - k] = static_cast<Fix16>(carried_acc >> 15);
        const Fix32 own_acc = t - cw.own[k] * b;
        const Fix32 own = own_acc >> 15;
        v[320 + k] = static_cast<Fix16>(own);
        const Fix32 own_magnitude = magnitude_of_rounded(own, own_acc);
        const Fix32 earlier = v[k];
        const Fix32 earlier_sign = earlier >> 31;
        const Fix32 earlier_magnitude = (earlier ^ earlier_sign) - earlier_sign;
        if constexpr (has_conditional_moves) {
            // One comparison unsigned (both are magnitudes): with both signed, GCC 12.2
            // takes the larger of the pair first and then the running maximum, with
            // register moves around it (P6 +640 instructions a frame, +0.7%; Nehemiah
            // +0.6%; K7 +320, +0.2%).
            const std::uint32_t own_unsigned = static_cast<std::uint32_t>(own_magnitude);
            max_magnitude = own_unsigned > static_cast<std::uint32_t>(max_magnitude) ? own_magnitude : max_magnitude;
            max_magnitude = earlier_magnitude > max_magnitude ? earlier_magnitude : max_magnitude;
        } else {
            // Each choice is a branch here. One running maximum per half keeps both
            // branches rarely taken. With a single one, GCC 12.2 takes the larger of each
            // pair first: a branch taken at random, about 135 mispredictions a frame
            // more (C3 +1.2%, K6 +0.8%).
            max_magnitude = own_magnitude > max_magnitude ? own_magnitude : max_magnitude;
            earlier_max_magnitude = earlier_magnitude > earlier_max_magnitude ? earlier_magnitude : earlier_max_magnitude;
        }
        magnitude_sum += own_magnitude + earlier_magnitude;
    }
    if constexpr (!has_conditional_moves) {
        max_magnitude = earlier_max_magnitude > max_magnitude ? earlier_max_magnitude : max_magnitude;
    }
    return {max_magnitude, magnitude_sum};
}
#endif

// Whether fold_step writes the next frame's first half: without SSE2 it does, so the frame
// loop alternates two arrays; with SSE2 one array serves every frame (1.25 KB less data).
#ifdef __SSE2__
inline constexpr bool fold_step_carries = false;
#else
inline constexpr bool fold_step_carries = true;
#endif

// The frame loop's step: folds the frame x, whose history is h, into v and measures v.
// v's first half must hold what the step before carried into it (its next_v; the fold of
// silence, zeros, before the first frame). Without SSE2 the step folds x alone, into v's
// second half and next_v's first half; with SSE2 it folds h and x into all of v and
// leaves next_v alone.
inline FrameMagnitudes fold_step([[maybe_unused]] const Fix16* __restrict h, const Fix16* __restrict x,
                                 Fix16* __restrict v, [[maybe_unused]] Fix16* __restrict next_v) {
#ifdef __SSE2__
    return fold_history_and_frame(h, x, v);
#else
    const FrameMagnitudes magnitudes = fold_frame_and_carry(x, v, next_v);
    check_folded_frame(h, x, v);
    return magnitudes;
#endif
}

}  // namespace

}  // namespace QUELLMARK_BUILD
