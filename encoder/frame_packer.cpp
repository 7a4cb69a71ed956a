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

// The same packing a 32-bit word at a time, for frames of whole words (960 bits): a
// field joins the pending word while it fits, and a full word leaves as four bytes,
// most significant first. No 64-bit shifts, and a quarter of the byte stores' loop.
struct WordPacker {
    std::uint8_t* frame_bytes;
    int frame_word_limit;
    int word_count;
    int room;  // free bits of pending, 1 .. 32
    std::uint32_t pending;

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
// order, as far as the frame takes them; the same for either packer.
template <typename Packer>
void put_codes(Packer& packer, const RegionPowerCodes& power_codes, const RegionCodes& codes, int region_count) {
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

void pack_frame_words(const RegionPowerCodes& power_codes, const RegionCodes& codes, int frame_bits,
                      int region_count, std::uint8_t* frame_bytes) {
    WordPacker packer{frame_bytes, frame_bits / 32, 0, 32, 0};
    put_codes(packer, power_codes, codes, region_count);

    if (!packer.full()) {
        // Empty low bits of the pending word become 1, then whole words of 1 bits.
        packer.put(0xFFFFFFFFu, packer.room);
        while (!packer.full()) packer.put(0xFFFFFFFFu, 32);
    }
}

}  // namespace

void pack_frame(RegionPowerCodes& power_codes, Fix16 rate_control_index, const RegionCodes& codes,
                int frame_bits, int region_count, std::uint8_t* frame_bytes) {
    power_codes.power_code_len[region_count] = static_cast<Fix16>(rate_control_bits(region_count));
    power_codes.power_code[region_count] = static_cast<std::uint16_t>(rate_control_index);

    if (frame_bits % 32 == 0) {
        pack_frame_words(power_codes, codes, frame_bits, region_count, frame_bytes);
        return;
    }

    BytePacker packer{frame_bytes, frame_bits / 8, 0, 0, 0};
    put_codes(packer, power_codes, codes, region_count);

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
