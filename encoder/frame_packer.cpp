// Frame packing: region-power codes, the categorization number, the region codes in
// region order and a fill of 1 bits, most significant bit first.
#include "encoder/encoder.h"

namespace QUELLMARK_BUILD {

namespace {

// Bits wait in a 64-bit accumulator and leave it a byte at a time; a field is at most
// 32 bits and fewer than 8 bits wait between fields, so nothing is lost.
struct BytePacker {
    std::uint8_t* frame_bytes;
    int frame_byte_limit;
    int byte_count;
    int pending_bits;
    std::uint64_t pending;

    // Appends the low n bits of value; bits past the end of the frame are dropped.
    void put(std::uint32_t value, int n) {
        pending = (pending << n) | (value & (0xFFFFFFFFu >> (32 - n)));
        pending_bits += n;
        while (pending_bits >= 8 && byte_count < frame_byte_limit) {
            pending_bits -= 8;
            frame_bytes[byte_count++] = static_cast<std::uint8_t>(pending >> pending_bits);
        }
    }

    bool full() const { return byte_count >= frame_byte_limit; }
};

}  // namespace

void pack_frame(RegionPowerCodes& power_codes, Fix16 rate_control_index, const RegionCodes& codes,
                int frame_bits, int region_count, std::uint8_t* frame_bytes) {
    power_codes.power_code_len[region_count] = static_cast<Fix16>(rate_control_bits(region_count));
    power_codes.power_code[region_count] = static_cast<std::uint16_t>(rate_control_index);

    BytePacker packer{frame_bytes, frame_bits / 8, 0, 0, 0};
    for (int i = 0; i <= region_count; ++i) {
        if (power_codes.power_code_len[i] > 0) packer.put(power_codes.power_code[i], power_codes.power_code_len[i]);
    }

    for (int r = 0; r < region_count && !packer.full(); ++r) {
        int remaining = codes.region_bit_count[r];
        const std::uint32_t* word = codes.region_code_words + REGION_WORDS * r;
        while (remaining > 0 && !packer.full()) {
            const int n = remaining < 32 ? remaining : 32;
            packer.put(*word++ >> (32 - n), n);
            remaining -= n;
        }
    }

    if (!packer.full()) {
        // Empty low bits of a partial byte become 1, then whole bytes of 1 bits.
        const unsigned fill = packer.pending_bits > 0
                                  ? static_cast<unsigned>(packer.pending << (8 - packer.pending_bits)) | (0xFFu >> packer.pending_bits)
                                  : 0xFFu;
        frame_bytes[packer.byte_count++] = static_cast<std::uint8_t>(fill);
        while (packer.byte_count < frame_bits / 8) frame_bytes[packer.byte_count++] = 0xFF;
    }
}

}  // namespace QUELLMARK_BUILD
