// Frame packing: region-power codes, the categorization number, the region codes in
// region order and a fill of 1 bits, most significant bit first.
#include "encoder/encoder.h"

namespace QUELLMARK_BUILD {

namespace {

struct BytePacker {
    std::uint8_t* frame_bytes;
    int frame_byte_limit;
    int byte_count;
    int byte_room;
    unsigned pending_byte;

    // Appends the low n bits of value; bits past the end of the frame are dropped.
    void put(std::uint32_t value, int n) {
        while (n > 0 && byte_count < frame_byte_limit) {
            if (n < byte_room) {
                pending_byte |= (value << (byte_room - n)) & 0xFFu;
                byte_room -= n;
                return;
            }
            pending_byte |= (value >> (n - byte_room)) & 0xFFu;
            frame_bytes[byte_count++] = static_cast<std::uint8_t>(pending_byte);
            n -= byte_room;
            pending_byte = 0;
            byte_room = 8;
        }
    }
};

}  // namespace

void pack_frame(RegionPowerCodes& power_codes, Fix16 rate_control_index, const RegionCodes& codes,
                int frame_bits, int region_count, std::uint8_t* frame_bytes) {
    power_codes.power_code_len[region_count] = static_cast<Fix16>(rate_control_bits(region_count));
    power_codes.power_code[region_count] = static_cast<std::uint16_t>(rate_control_index);

    BytePacker packer{frame_bytes, frame_bits / 8, 0, 8, 0};
    for (int i = 0; i <= region_count; ++i) packer.put(power_codes.power_code[i], power_codes.power_code_len[i]);

    for (int r = 0; r < region_count; ++r) {
        if (packer.byte_count * 8 >= frame_bits) break;
        int remaining = codes.region_bit_count[r];
        const std::uint32_t* word = codes.region_code_words + REGION_WORDS * r;
        while (remaining > 0) {
            const int n = remaining < 32 ? remaining : 32;
            packer.put(*word++ >> (32 - n), n);
            remaining -= n;
        }
    }

    if (packer.byte_count * 8 < frame_bits) {
        // Empty low bits of a partial byte become 1, then whole bytes of 1 bits.
        const unsigned fill = packer.byte_room < 8 ? packer.pending_byte | (0xFFu >> (8 - packer.byte_room)) : 0xFFu;
        frame_bytes[packer.byte_count++] = static_cast<std::uint8_t>(fill);
        while (packer.byte_count < frame_bits / 8) frame_bytes[packer.byte_count++] = 0xFF;
    }
}

}  // namespace QUELLMARK_BUILD
