// Region coder: dead-zone scalar quantization of 20 coefficients, grouped into
// vectors, each sent as its Huffman code followed by the signs of its nonzero levels,
// packed most significant bit first into 32-bit words.
//
// For every category (0 .. 6) and quantizer index (0 .. 63) no step here can saturate:
// the products are of magnitudes below 32768 with scales below 23167, the counts are
// small, and the codewords added into a word occupy bits that are still free. Plain
// arithmetic therefore gives the operators' values; the one deliberate wrap, the
// fractional product cut to 16 bits, is kept.
#include "encoder/encoder.h"
#include "encoder/tables.h"
#include "fixedpoint/shortcut_check.h"

namespace QUELLMARK_BUILD {

namespace {

// The quantizer scale (step * rms + 4096) >> 13 of a category and quantizer index:
// quant_scale in its upper bits, a finer part in its two low bits.
constexpr Fix32 quantizer_scale(int category, int quant_index) {
    return (Fix32{step_inverse[category]} * rms_inverse[quant_index] + 4096) >> 13;
}

// Without the wrap of the fractional product, a coefficient's level is
// (a * scale + 4 * level_offset + level_offset_frac) >> 15 for its magnitude a, so the
// level is 0 exactly when a is below the smallest magnitude that reaches 32768. Below
// that magnitude the product cannot wrap while quant_scale is at least 1 (then
// a * quant_scale_frac < 32768 * 3 / 7); with a zero quant_scale (quantizer indices
// from about 50, which frames never use) the limit is 0 and every coefficient takes the
// full path. Most coefficients are settled by this one comparison.
struct ZeroLevelLimits {
    Fix32 limit[7][64];
};

constexpr ZeroLevelLimits make_zero_level_limits() {
    ZeroLevelLimits limits{};
    for (int category = 0; category < 7; ++category) {
        const Fix32 bound = 32768 - (4 * level_offset[category] + level_offset_frac[category]);
        for (int index = 0; index < 64; ++index) {
            const Fix32 scale = quantizer_scale(category, index);
            limits.limit[category][index] = (scale >> 2) > 0 ? (bound + scale - 1) / scale : 0;
        }
    }
    return limits;
}

inline constexpr ZeroLevelLimits zero_level_limits = make_zero_level_limits();

// The plain level sum: the largest magnitude times the largest scale, with the offset,
// fits 32 bits, and so does the doubled fractional product before its 16-bit cut.
constexpr Fix32 largest_quant_scale() {
    Fix32 largest = 0;
    for (int category = 0; category < 7; ++category) {
        for (int index = 0; index < 64; ++index) {
            const Fix32 scale = quantizer_scale(category, index) >> 2;
            largest = scale > largest ? scale : largest;
        }
    }
    return largest;
}
static_assert(32767LL * largest_quant_scale() + 4 * 4096 + 3 <= 2147483647);
static_assert(2LL * 32767 * 3 <= 2147483647);

// The operators' versions of the steps below, for the checked build.
[[maybe_unused]] Fix32 quantizer_scale_saturating(int category, Fix16 quant_index) {
    Fix32 scale = L_shr(L_mult(step_inverse[category], rms_inverse[quant_index]), 1);
    scale = L_add(scale, 4096);
    return L_shr(scale, 13);
}

// The level of coefficient x, clamped to max_level as the vector index takes it.
[[maybe_unused]] Fix16 level_saturating(int category, Fix16 quant_scale, Fix16 quant_scale_frac, Fix16 x) {
    const Fix16 a = abs_s(x);
    const Fix32 main = L_shr(L_mult(a, quant_scale), 1);
    Fix32 low = extract_l(L_mult(a, quant_scale_frac)) >> 1;
    low = extract_l(L_add(low, level_offset_frac[category])) >> 2;
    const Fix32 acc = L_add(L_add(main, level_offset[category]), low);
    Fix16 level = extract_l(L_shr(acc, 13));
    if (level != 0 && sub(level, max_level[category]) > 0) level = max_level[category];
    return level;
}

// One instance per category, so that the vector shape, the level limit and the
// offsets are constants of the loops.
template <int CATEGORY>
Fix16 code_region_in(Fix16 quant_index, const Fix16* coefs, std::uint32_t* words) {
    constexpr int VECTOR_LENGTH = coefs_per_vector[CATEGORY];
    constexpr int VECTOR_COUNT = vectors_per_region[CATEGORY];
    constexpr int LEVEL_LIMIT = max_level[CATEGORY];
    constexpr int RADIX = LEVEL_LIMIT + 1;
    constexpr Fix32 OFFSET = level_offset[CATEGORY];
    constexpr Fix32 OFFSET_FRAC = level_offset_frac[CATEGORY];
    constexpr const Fix16* code_lengths_of[7] = {vq_lengths_cat0, vq_lengths_cat1, vq_lengths_cat2, vq_lengths_cat3,
                                                 vq_lengths_cat4, vq_lengths_cat5, vq_lengths_cat6};
    constexpr const std::uint16_t* code_values_of[7] = {vq_codes_cat0, vq_codes_cat1, vq_codes_cat2, vq_codes_cat3,
                                                        vq_codes_cat4, vq_codes_cat5, vq_codes_cat6};
    const Fix16* const code_lengths = code_lengths_of[CATEGORY];
    const std::uint16_t* const code_values = code_values_of[CATEGORY];

    const Fix32 scale = quantizer_scale(CATEGORY, quant_index);
    QUELLMARK_CHECK_SHORTCUT("region coder", scale, quantizer_scale_saturating(CATEGORY, quant_index));
    const Fix32 quant_scale_frac = scale & 3;
    const Fix32 quant_scale = static_cast<Fix16>(scale >> 2);
    const Fix32 zero_level_limit = zero_level_limits.limit[CATEGORY][quant_index];
    // |x| < limit exactly when x + limit - 1, read unsigned, is below 2 limit - 1: one
    // comparison without taking the magnitude. A limit of 0 settles nothing.
    const std::uint32_t zero_offset = static_cast<std::uint32_t>(zero_level_limit - 1);
    const std::uint32_t zero_span = zero_level_limit > 0 ? static_cast<std::uint32_t>(2 * zero_level_limit - 1) : 0u;

    std::uint32_t pending_word = 0;
    int pending_room = 32;
    int region_bit_count = 0;
    int word_count = 0;

    for (int n = 0; n < VECTOR_COUNT; ++n) {
        int vector_index = 0;
        std::uint32_t sign_bits = 0;
        int nonzero_count = 0;
#pragma GCC unroll 5
        for (int i = 0; i < VECTOR_LENGTH; ++i) {
            const Fix16 x = coefs[n * VECTOR_LENGTH + i];
            int level = 0;
            if (static_cast<std::uint32_t>(x) + zero_offset >= zero_span) {
                Fix32 a = x < 0 ? -Fix32{x} : Fix32{x};
                a = a < 32767 ? a : 32767;  // abs_s: -32768 counts as 32767
                // The doubled fractional product is cut to 16 bits before halving; it may wrap.
                Fix32 low = static_cast<Fix16>(2 * a * quant_scale_frac) >> 1;
                low = static_cast<Fix16>(low + OFFSET_FRAC) >> 2;
                level = static_cast<Fix16>((a * quant_scale + OFFSET + low) >> 13);
                if (level != 0) {
                    ++nonzero_count;
                    sign_bits = (sign_bits << 1) | (x > 0 ? 1u : 0u);
                    // Clamped after the sign is taken: a clamped level keeps its sign bit.
                    if (level > LEVEL_LIMIT) level = LEVEL_LIMIT;
                }
            }
            QUELLMARK_CHECK_SHORTCUT("region coder", level,
                                     level_saturating(CATEGORY, static_cast<Fix16>(quant_scale),
                                                      static_cast<Fix16>(quant_scale_frac), x));
            vector_index = vector_index * RADIX + level;  // stays within the table, far from 16-bit limits
        }

        const int n_bits = code_lengths[vector_index] + nonzero_count;
        region_bit_count += n_bits;
        const std::uint32_t codeword = (std::uint32_t{code_values[vector_index]} << nonzero_count) | sign_bits;

        const int j = pending_room - n_bits;
        if (j >= 0) {
            // A word this fills exactly stays pending until the next codeword starts.
            QUELLMARK_CHECK_SHORTCUT("region coder", static_cast<Fix32>(pending_word | (codeword << j)),
                                     L_add(static_cast<Fix32>(pending_word), static_cast<Fix32>(codeword << j)));
            pending_word |= codeword << j;
            pending_room = j;
        } else {
            QUELLMARK_CHECK_SHORTCUT("region coder", static_cast<Fix32>(pending_word | (codeword >> -j)),
                                     L_add(static_cast<Fix32>(pending_word),
                                           L_shr(static_cast<Fix32>(codeword), static_cast<Fix16>(-j))));
            pending_word |= codeword >> -j;
            words[word_count++] = pending_word;
            pending_room = 32 + j;
            pending_word = codeword << pending_room;
        }
    }
    words[word_count] = pending_word;
    return static_cast<Fix16>(region_bit_count);
}

}  // namespace

Fix16 code_region(Fix16 category, Fix16 quant_index, const Fix16 coefs[REGION_SIZE],
                  std::uint32_t words[REGION_WORDS]) {
    switch (category) {
        case 0: return code_region_in<0>(quant_index, coefs, words);
        case 1: return code_region_in<1>(quant_index, coefs, words);
        case 2: return code_region_in<2>(quant_index, coefs, words);
        case 3: return code_region_in<3>(quant_index, coefs, words);
        case 4: return code_region_in<4>(quant_index, coefs, words);
        case 5: return code_region_in<5>(quant_index, coefs, words);
        default: return code_region_in<6>(quant_index, coefs, words);
    }
}

}  // namespace QUELLMARK_BUILD
