// The region coder for the builds without SSE2: the levels and keys of a region found
// coefficient by coefficient from its quantizer plan, with no decision per coefficient
// that depends on the data (the data-dependent tests left find the all-zero vectors of
// categories 0 to 2). Part of region_coder.cpp, which includes it once and declares what
// it provides.
#pragma once

#include <cstdint>

#include "encoder/operator_reference.h"
#include "encoder/quantizer_plans.h"
#include "encoder/region_words.h"
#include "fixedpoint/shortcut_check.h"

namespace QUELLMARK_BUILD {

namespace {

// Whether every level of a vector of Length coefficients is 0: one unsigned comparison
// each, joined without a branch where there is CMOV. Elsewhere one branch per
// coefficient, each rarely taken: joined, GCC 12 takes the larger of the offset values
// first, a branch taken at random (K6 -0.7%, C3 -0.7% with two branches).
template <int Length>
inline bool has_zero_levels(std::uint32_t zero_offset, std::uint32_t zero_span, const Fix16* x) {
    if constexpr (has_conditional_moves) {
        bool all_zero = true;
        for (int i = 0; i < Length; ++i) all_zero &= has_zero_level(zero_offset, zero_span, x[i]);
        return all_zero;
    } else {
        for (int i = 0; i < Length; ++i) {
            if (!has_zero_level(zero_offset, zero_span, x[i])) return false;
        }
        return true;
    }
}

// Categories 0 to 2: two coefficients per vector, most of the vectors all zero (81% in the
// built-in signal), which one test per vector settles; the others take each level from one
// product, and their code and sign bits from one lookup by signed key (each coefficient's
// digit 2 level + 1 below zero). Two vectors a pass: five passes, an end a short branch
// history still predicts; all ten unrolled spill the words' state to the stack.
template <int Category>
Fix16 code_multiplied_region(Fix16 quant_index, const Fix16* coefs, std::uint32_t* words) {
    constexpr int LENGTH = coefs_per_vector[Category];
    constexpr int VECTOR_COUNT = vectors_per_region[Category];
    constexpr int VECTORS_PER_PASS = 2;
    constexpr int SIGNED_RADIX = 2 * (max_level[Category] + 1);
    static_assert(!compares_magnitudes(Category) && VECTOR_COUNT % VECTORS_PER_PASS == 0);

    const QuantizerPlan& plan = quantizer_plans.plan[Category][quant_index];
    QUELLMARK_CHECK_SHORTCUT("region coder", static_cast<Fix32>(plan.scale), reference::quantizer_scale(Category, quant_index));
    const std::uint32_t scale = plan.scale;
    const std::uint32_t zero_offset = plan.zero_offset;
    const std::uint32_t zero_span = plan.zero_span;

    RegionWords out{words, 0, 32, 0};
    for (int first = 0; first < VECTOR_COUNT; first += VECTORS_PER_PASS) {
#pragma GCC unroll VECTORS_PER_PASS
        for (int n = first; n < first + VECTORS_PER_PASS; ++n) {
            const Fix16* x = coefs + n * LENGTH;
            if (has_zero_levels<LENGTH>(zero_offset, zero_span, x)) {
                if constexpr (checked_build) {
                    for (int i = 0; i < LENGTH; ++i) {
                        QUELLMARK_CHECK_SHORTCUT("region coder", 0, reference::clamped_level(Category, quant_index, x[i]));
                    }
                }
                append_code(out, zero_vector_code[Category], zero_vector_bits[Category]);
            } else {
                std::uint32_t key = 0;
#pragma GCC unroll 5
                for (int i = 0; i < LENGTH; ++i) {
                    const int level = multiplied_level<Category>(scale, x[i]);
                    QUELLMARK_CHECK_SHORTCUT("region coder", level, reference::clamped_level(Category, quant_index, x[i]));
                    key = key * SIGNED_RADIX + 2 * static_cast<std::uint32_t>(level) + (static_cast<std::uint32_t>(x[i]) >> 31);
                }
                append_packed_code(out, signed_codes_of<Category>()->entry[key]);
            }
        }
    }
    return finish_region(out, words);
}

// Category 6, one nonzero level: each digit from the zero test alone, the four vectors
// written out (short codes: no loop branch left). The level less one is the zero test's
// borrow (0 or all ones, one sbb), and where the level is 1 the offset coefficient
// x + zero_offset has the sign of x (it is at most 2 * 32767 above zero), so its top bit is
// the sign digit and the tested value needs no copy (an add in place of a lea). A zero
// level gets the sign digit 0 whatever the sign (the key table gives both the same code).
// Each digit's missing 2 is added once per vector.
template <int Category>
Fix16 code_one_level_region(Fix16 quant_index, const Fix16* coefs, std::uint32_t* words) {
    constexpr int LENGTH = coefs_per_vector[Category];
    constexpr int VECTOR_COUNT = vectors_per_region[Category];
    constexpr int VECTORS_PER_PASS = 4;
    static_assert(max_level[Category] == 1 && VECTOR_COUNT == VECTORS_PER_PASS);
    // The key of a vector whose every digit is 2 (level 1, not below zero), which the
    // digits less two are added to once per vector.
    constexpr std::uint32_t LEVEL_DIGIT_ONES = [] {
        std::uint32_t ones = 0;
        for (int i = 0; i < LENGTH; ++i) ones = 4 * ones + 2;
        return ones;
    }();

    const QuantizerPlan& plan = quantizer_plans.plan[Category][quant_index];
    QUELLMARK_CHECK_SHORTCUT("region coder", static_cast<Fix32>(plan.scale), reference::quantizer_scale(Category, quant_index));
    const std::uint32_t zero_offset = plan.zero_offset;
    const std::uint32_t zero_span = plan.zero_span;

    RegionWords out{words, 0, 32, 0};
    for (int first = 0; first < VECTOR_COUNT; first += VECTORS_PER_PASS) {
#pragma GCC unroll VECTORS_PER_PASS
        for (int n = first; n < first + VECTORS_PER_PASS; ++n) {
            std::uint32_t key = 0;
#pragma GCC unroll 5
            for (int i = 0; i < LENGTH; ++i) {
                const Fix32 x = coefs[n * LENGTH + i];
                [[maybe_unused]] const std::uint32_t key_before = key;
                const std::uint32_t shifted = static_cast<std::uint32_t>(x) + zero_offset;
                const std::uint32_t level_less_one = 0u - static_cast<std::uint32_t>(has_zero_level(zero_offset, zero_span, x));
                key = 4 * key + 2 * level_less_one + (shifted >> 31);  // the digit less 2
                if constexpr (checked_build) {
                    const std::uint32_t digit = key - 4 * key_before + 2;  // 2 level + sign, the sign 0 at level 0
                    QUELLMARK_CHECK_SHORTCUT("region coder", static_cast<Fix32>(digit >> 1),
                                             reference::clamped_level(Category, quant_index, static_cast<Fix16>(x)));
                    QUELLMARK_CHECK_SHORTCUT("region coder", static_cast<Fix32>(digit & 1), digit >= 2 && x < 0 ? 1 : 0);
                }
            }
            key += LEVEL_DIGIT_ONES;  // wraps back into the table
            append_packed_code(out, signed_codes_of<Category>()->entry[key]);
        }
    }
    return finish_region(out, words);
}

// Categories 3 to 5: each level by comparisons with the doubled level limits, their
// carries added straight into the vector's index; the code, its bit count and the row of
// its sign bits from one record by that index. One vector a pass: unrolling gains little
// for these long vectors, and the coder's code should stay well inside a 16 KB
// instruction cache.
template <int Category>
Fix16 code_compared_region(Fix16 quant_index, const Fix16* coefs, std::uint32_t* words) {
    constexpr int LENGTH = coefs_per_vector[Category];
    constexpr int VECTOR_COUNT = vectors_per_region[Category];
    constexpr int VECTORS_PER_PASS = 1;
    constexpr int RADIX = max_level[Category] + 1;
    static_assert(compares_magnitudes(Category) && max_level[Category] > 1);
    const SignTable<LENGTH>& signs = sign_tables<LENGTH>;

    const QuantizerPlan& plan = quantizer_plans.plan[Category][quant_index];
    QUELLMARK_CHECK_SHORTCUT("region coder", static_cast<Fix32>(plan.scale), reference::quantizer_scale(Category, quant_index));
    // Copied, so that the loop keeps them in registers or its own stack slots rather than
    // reload them after every store of a word.
    std::uint32_t doubled_limit[LARGEST_COMPARED_LEVEL];
    for (int l = 0; l < LARGEST_COMPARED_LEVEL; ++l) doubled_limit[l] = plan.doubled_limit[l];

    RegionWords out{words, 0, 32, 0};
    for (int first = 0; first < VECTOR_COUNT; first += VECTORS_PER_PASS) {
#pragma GCC unroll VECTORS_PER_PASS
        for (int n = first; n < first + VECTORS_PER_PASS; ++n) {
            int vector_index = 0;
            std::uint32_t negative = 0;
#pragma GCC unroll 5
            for (int i = 0; i < LENGTH; ++i) {
                const Fix32 x = coefs[n * LENGTH + i];
                negative = 2 * negative - static_cast<std::uint32_t>(x >> 31);
                const std::uint32_t doubled = twice_magnitude(x);
                const int scaled_index = vector_index * RADIX;
                vector_index = add_compared_level<max_level[Category]>(scaled_index, doubled_limit, doubled);
                QUELLMARK_CHECK_SHORTCUT("region coder", vector_index - scaled_index,
                                         reference::clamped_level(Category, quant_index, static_cast<Fix16>(x)));
            }
            const VectorCode& code = vector_codes_of<Category>()->code[vector_index];
            append_packed_code(out, code.code_and_bits, signs.bits[code.sign_row + negative]);
        }
    }
    return finish_region(out, words);
}

}  // namespace

}  // namespace QUELLMARK_BUILD
