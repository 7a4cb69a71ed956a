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

namespace QUELLMARK_BUILD {

Fix16 code_region(Fix16 category, Fix16 quant_index, const Fix16 coefs[REGION_SIZE],
                  std::uint32_t words[REGION_WORDS]) {
    const int vector_length = coefs_per_vector[category];
    const int vector_count = vectors_per_region[category];
    const int level_limit = max_level[category];
    const int radix = level_limit + 1;
    const Fix32 offset = level_offset[category];
    const Fix32 offset_frac = level_offset_frac[category];
    const Fix16* const code_lengths = vq_length_tables[category];
    const std::uint16_t* const code_values = vq_code_tables[category];

    // (step * rms + 4096) >> 13: the quantizer scale and, in its two low bits, a finer part.
    const Fix32 scale = (Fix32{step_inverse[category]} * rms_inverse[quant_index] + 4096) >> 13;
    const Fix32 quant_scale_frac = scale & 3;
    const Fix32 quant_scale = static_cast<Fix16>(scale >> 2);

    std::uint32_t pending_word = 0;
    int pending_room = 32;
    int region_bit_count = 0;
    int word_count = 0;
    const Fix16* x = coefs;

    for (int n = 0; n < vector_count; ++n) {
        int vector_index = 0;
        std::uint32_t sign_bits = 0;
        int nonzero_count = 0;
        for (int i = 0; i < vector_length; ++i, ++x) {
            Fix32 a = *x < 0 ? -Fix32{*x} : Fix32{*x};
            if (a > 32767) a = 32767;
            // The doubled fractional product is cut to 16 bits before halving; it may wrap.
            Fix32 low = static_cast<Fix16>(2 * a * quant_scale_frac) >> 1;
            low = static_cast<Fix16>(low + offset_frac) >> 2;
            int level = static_cast<Fix16>((a * quant_scale + offset + low) >> 13);
            if (level != 0) {
                ++nonzero_count;
                sign_bits = (sign_bits << 1) | (*x > 0 ? 1u : 0u);
                // Clamped after the sign is taken: a clamped level keeps its sign bit.
                if (level > level_limit) level = level_limit;
            }
            vector_index = static_cast<Fix16>(vector_index * radix) + level;
        }

        const int n_bits = code_lengths[vector_index] + nonzero_count;
        region_bit_count += n_bits;
        const std::uint32_t codeword = (std::uint32_t{code_values[vector_index]} << nonzero_count) | sign_bits;

        const int j = pending_room - n_bits;
        if (j >= 0) {
            // A word this fills exactly stays pending until the next codeword starts.
            pending_word |= codeword << j;
            pending_room = j;
        } else {
            pending_word |= codeword >> -j;
            words[word_count++] = pending_word;
            pending_room = 32 + j;
            pending_word = codeword << pending_room;
        }
    }
    words[word_count] = pending_word;
    return static_cast<Fix16>(region_bit_count);
}

}  // namespace QUELLMARK_BUILD
