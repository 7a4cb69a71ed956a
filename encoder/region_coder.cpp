// Region coder: dead-zone scalar quantization of 20 coefficients, grouped into
// vectors, each sent as its Huffman code followed by the signs of its nonzero levels,
// packed most significant bit first into 32-bit words.
//
// Each coefficient's level comes from its quantizer plan (quantizer_plans.h) wherever the
// plan's steps give the operators' levels, which covers every index the frame encoder
// passes; the other indices take them from the operators, coefficient by coefficient.
// The plans' coders come in two variants, chosen here once: SSE2 (a whole region's levels
// and keys in registers, region_coder_sse2.h) and scalar (coefficient by coefficient,
// region_coder_scalar.h). Both run under the native unit tests; the checked build compares
// every level with the operators'. Both write through region_words.h.
#include "encoder/encoder.h"
#include "encoder/operator_reference.h"
#include "encoder/quantizer_plans.h"
#include "encoder/region_words.h"
#include "fixedpoint/shortcut_check.h"

namespace QUELLMARK_BUILD {

namespace {

// What each variant provides: a region coded at an index whose levels its plans give,
// for the categories of each kind.
// Categories 0 to 2, each level from a product.
template <int Category>
Fix16 code_multiplied_region(Fix16 quant_index, const Fix16* coefs, std::uint32_t* words);
// Category 6, one nonzero level.
template <int Category>
Fix16 code_one_level_region(Fix16 quant_index, const Fix16* coefs, std::uint32_t* words);
// Categories 3 to 5, each level by comparisons with the level limits.
template <int Category>
Fix16 code_compared_region(Fix16 quant_index, const Fix16* coefs, std::uint32_t* words);

// The other indices (from 45 on, which the frame encoder never passes): each level from
// the operators. One vector a pass, written as a loop of passes like the plans' coders
// (GCC 12 places this loop's blocks differently as a single loop over the vectors, and
// with them the hot paths of code_region).
template <int Category>
Fix16 code_region_by_operators(Fix16 quant_index, const Fix16* coefs, std::uint32_t* words) {
    constexpr int LENGTH = coefs_per_vector[Category];
    constexpr int VECTOR_COUNT = vectors_per_region[Category];
    constexpr int VECTORS_PER_PASS = 1;
    constexpr int RADIX = max_level[Category] + 1;
    constexpr int SIGNED_RADIX = 2 * RADIX;
    const SignTable<LENGTH>& signs = sign_tables<LENGTH>;

    RegionWords out{words, 0, 32, 0};
    for (int first = 0; first < VECTOR_COUNT; first += VECTORS_PER_PASS) {
#pragma GCC unroll VECTORS_PER_PASS
        for (int n = first; n < first + VECTORS_PER_PASS; ++n) {
            int vector_index = 0;
            std::uint32_t negative = 0;
            std::uint32_t signed_key = 0;
#pragma GCC unroll 5
            for (int i = 0; i < LENGTH; ++i) {
                const Fix32 x = coefs[n * LENGTH + i];
                negative = 2 * negative - static_cast<std::uint32_t>(x >> 31);
                const int level = reference::clamped_level(Category, quant_index, static_cast<Fix16>(x));
                if constexpr (has_signed_codes(Category)) {
                    signed_key = signed_key * SIGNED_RADIX + 2 * static_cast<std::uint32_t>(level) +
                                 (static_cast<std::uint32_t>(x) >> 31);
                } else {
                    vector_index = vector_index * RADIX + level;
                }
            }
            if constexpr (has_signed_codes(Category)) {
                append_packed_code(out, signed_codes_of<Category>()->entry[signed_key]);
            } else {
                const VectorCode& code = vector_codes_of<Category>()->code[vector_index];
                append_packed_code(out, code.code_and_bits, signs.bits[code.sign_row + negative]);
            }
        }
    }
    return finish_region(out, words);
}

}  // namespace

}  // namespace QUELLMARK_BUILD

#ifdef __SSE2__
#include "encoder/region_coder_sse2.h"
#else
#include "encoder/region_coder_scalar.h"
#endif

namespace QUELLMARK_BUILD {

namespace {

// A region coded at an index whose levels its plans give.
template <int Category>
Fix16 code_region_by_plan(Fix16 quant_index, const Fix16* coefs, std::uint32_t* words) {
    if constexpr (!compares_magnitudes(Category)) {
        return code_multiplied_region<Category>(quant_index, coefs, words);
    } else if constexpr (max_level[Category] == 1) {
        return code_one_level_region<Category>(quant_index, coefs, words);
    } else {
        return code_compared_region<Category>(quant_index, coefs, words);
    }
}

template <int Category>
Fix16 code_region_of(Fix16 quant_index, const Fix16* coefs, std::uint32_t* words) {
    const QuantizerPlan& plan = quantizer_plans.plan[Category][quant_index];
    if (plan.uncut_levels_exact) return code_region_by_plan<Category>(quant_index, coefs, words);
    return code_region_by_operators<Category>(quant_index, coefs, words);
}

}  // namespace

Fix16 code_region(Fix16 category, Fix16 quant_index, const Fix16 coefs[REGION_SIZE],
                  std::uint32_t words[REGION_WORDS]) {
    switch (category) {
        case 0: return code_region_of<0>(quant_index, coefs, words);
        case 1: return code_region_of<1>(quant_index, coefs, words);
        case 2: return code_region_of<2>(quant_index, coefs, words);
        case 3: return code_region_of<3>(quant_index, coefs, words);
        case 4: return code_region_of<4>(quant_index, coefs, words);
        case 5: return code_region_of<5>(quant_index, coefs, words);
        default: return code_region_of<6>(quant_index, coefs, words);
    }
}

}  // namespace QUELLMARK_BUILD
