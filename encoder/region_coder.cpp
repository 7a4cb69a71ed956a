// Region coder: dead-zone scalar quantization of 20 coefficients, grouped into
// vectors, each sent as its Huffman code followed by the signs of its nonzero levels,
// packed most significant bit first into 32-bit words.
#include "encoder/encoder.h"
#include "encoder/tables.h"

namespace QUELLMARK_BUILD {

Fix16 code_region(Fix16 category, Fix16 quant_index, const Fix16 coefs[REGION_SIZE],
                  std::uint32_t words[REGION_WORDS]) {
    const Fix16 vector_length = coefs_per_vector[category];
    const Fix16 vector_count = vectors_per_region[category];
    const Fix16 level_limit = max_level[category];
    const Fix16 radix = add(level_limit, 1);
    const Fix16* const code_lengths = vq_length_tables[category];
    const std::uint16_t* const code_values = vq_code_tables[category];

    Fix32 scale = L_shr(L_mult(step_inverse[category], rms_inverse[quant_index]), 1);
    scale = L_shr(L_add(scale, 4096), 13);
    const Fix16 quant_scale_frac = static_cast<Fix16>(scale & 3);
    const Fix16 quant_scale = extract_l(L_shr(scale, 2));

    Fix32 pending_word = 0;
    Fix16 pending_room = 32;
    Fix16 region_bit_count = 0;
    int word_count = 0;
    const Fix16* x = coefs;

    for (int n = 0; n < vector_count; ++n) {
        Fix16 vector_index = 0;
        Fix16 sign_bits = 0;
        Fix16 nonzero_count = 0;
        for (int i = 0; i < vector_length; ++i, ++x) {
            const Fix16 a = abs_s(*x);
            const Fix32 main_part = L_shr(L_mult(a, quant_scale), 1);
            // The doubled product is cut to 16 bits before halving; it may wrap.
            Fix16 low = shr(extract_l(L_mult(a, quant_scale_frac)), 1);
            low = shr(extract_l(L_add(low, level_offset_frac[category])), 2);
            const Fix32 acc = L_add(L_add(main_part, level_offset[category]), low);
            Fix16 level = extract_l(L_shr(acc, 13));
            if (level != 0) {
                nonzero_count = add(nonzero_count, 1);
                sign_bits = shl(sign_bits, 1);
                if (*x > 0) sign_bits = add(sign_bits, 1);
                // Clamped after the sign is taken: a clamped level keeps its sign bit.
                if (sub(level, level_limit) > 0) level = level_limit;
            }
            vector_index = add(wrap16(vector_index * radix), level);
        }

        const Fix16 n_bits = add(code_lengths[vector_index], nonzero_count);
        region_bit_count = add(region_bit_count, n_bits);
        const Fix32 codeword = L_add(plain_shl32(code_values[vector_index], nonzero_count), L_deposit_l(sign_bits));

        const Fix16 j = sub(pending_room, n_bits);
        if (j >= 0) {
            // A word this fills exactly stays pending until the next codeword starts.
            pending_word = L_add(pending_word, plain_shl32(codeword, j));
            pending_room = j;
        } else {
            const Fix16 overflow = negate(j);
            pending_word = L_add(pending_word, L_shr(codeword, overflow));
            words[word_count++] = static_cast<std::uint32_t>(pending_word);
            pending_room = wrap16(32 - overflow);
            pending_word = plain_shl32(codeword, pending_room);
        }
    }
    words[word_count] = static_cast<std::uint32_t>(pending_word);
    return region_bit_count;
}

}  // namespace QUELLMARK_BUILD
