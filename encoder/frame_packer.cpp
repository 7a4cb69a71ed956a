// Frame packing: region-power codes, the categorization number, the region codes in
// region order and a fill of 1 bits, most significant bit first.
#include "encoder/encoder.h"

namespace QUELLMARK_BUILD {

namespace {

// Bits are packed a 32-bit word at a time: a field joins the pending word while it fits,
// and a full word leaves as four bytes, most significant first.
struct WordPacker {
    std::uint8_t* frame_bytes;
    int frame_word_limit;
    int word_count;
    int room;  // free bits of pending, 1 .. 32
    std::uint32_t pending;

    // Appends the low n bits of value (n from 1 to 32); words past the end of the frame
    // are dropped.
    void put(std::uint32_t value, int n) {
        value &= 0xFFFFFFFFu >> (32 - n);
        if (n < room) {
            pending |= value << (room - n);
            room -= n;
            return;
        }
        const int rest = n - room;  // bits that go on to the next word, 0 .. 31
        pending |= value >> rest;
        if (word_count < frame_word_limit) {
            std::uint8_t* out = frame_bytes + 4 * word_count;
            out[0] = static_cast<std::uint8_t>(pending >> 24);
            out[1] = static_cast<std::uint8_t>(pending >> 16);
            out[2] = static_cast<std::uint8_t>(pending >> 8);
            out[3] = static_cast<std::uint8_t>(pending);
            ++word_count;
        }
        room = 32 - rest;
        pending = rest > 0 ? value << room : 0;
    }

    bool full() const { return word_count >= frame_word_limit; }
};

// The power codes with the categorization number, then the region codes in region
// order, as far as the frame takes them.
void put_codes(WordPacker& packer, const RegionPowerCodes& power_codes, const RegionCodes& codes, int region_count) {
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
}

}  // namespace

static_assert(FRAME_BITS % 32 == 0, "frames are packed a 32-bit word at a time");

void pack_frame(RegionPowerCodes& power_codes, Fix16 rate_control_index, const RegionCodes& codes,
                int frame_bits, int region_count, std::uint8_t* frame_bytes) {
    power_codes.power_code_len[region_count] = static_cast<Fix16>(rate_control_bits(region_count));
    power_codes.power_code[region_count] = static_cast<std::uint16_t>(rate_control_index);

    WordPacker packer{frame_bytes, frame_bits / 32, 0, 32, 0};
    put_codes(packer, power_codes, codes, region_count);

    if (!packer.full()) {
        // Empty low bits of the pending word become 1, then whole words of 1 bits.
        packer.put(0xFFFFFFFFu, packer.room);
        while (!packer.full()) packer.put(0xFFFFFFFFu, 32);
    }
}

}  // namespace QUELLMARK_BUILD
