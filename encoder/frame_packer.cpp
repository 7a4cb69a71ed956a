// Frame packing: region-power codes, the categorization number, the region codes in
// region order and a fill of 1 bits, most significant bit first.
#include <bit>
#include <cstring>

#include "encoder/encoder.h"
#include "fixedpoint/shortcut_check.h"

namespace QUELLMARK_BUILD {

namespace {

// The frame is built as 32-bit words, most significant bit first.
// Bits that end at bit e of a word (0: its start) are placed by one rotation right by e:
// the rotated value's bits below e (those of 0xFFFFFFFF >> e) belong to the word before,
// the others to the word itself. So a field of up to 32 bits is two ORs, with no test of
// the room left in a word (whose outcome the predictors would miss).
static_assert(FRAME_BITS % 32 == 0, "frames are packed a 32-bit word at a time");
// The power codes and the categorization number are held in 16 bits each; they all fit
// in the frame and reach no further than word POWER_WORDS - 1.
static_assert(16 * (MAX_REGIONS + 1) <= FRAME_BITS);
constexpr int POWER_WORDS = 16 * (MAX_REGIONS + 1) / 32 + 1;
// Every region's code goes in whole (frame_bits is at most FRAME_BITS): the regions that
// do not fit the frame only fill words that are not sent. A region holds at most
// REGION_WORDS words.
constexpr int WORK_WORDS = (16 * (MAX_REGIONS + 1) + 32 * REGION_WORDS * MAX_REGIONS) / 32 + 1;
static_assert(FRAME_BITS / 32 <= WORK_WORDS);

struct BitsFrom {
    std::uint32_t of[32];
};
constexpr BitsFrom make_bits_from() {
    BitsFrom bits{};
    for (int b = 0; b < 32; ++b) bits.of[b] = 0xFFFFFFFFu >> b;
    return bits;
}
// The bits of a word from bit b on (b counted from the most significant): a lookup, not
// a shift by a variable count (four clocks, unpaired, on the Pentium).
inline constexpr BitsFrom bits_from = make_bits_from();

// The words after a region's first, for the few codes longer than a word: out of the
// region loop, so that the loop's own values keep their registers.
[[gnu::noinline]] void pack_more_words(const std::uint32_t* code, int code_words, int start, std::uint32_t* word) {
    const std::uint32_t head = bits_from.of[start];
    for (int w = 1; w < code_words; ++w) {
        const std::uint32_t more = std::rotr(code[w], start);
        const std::uint32_t more_ending = more & head;
        word[w] |= more_ending;
        word[w + 1] = more ^ more_ending;
    }
}

}  // namespace

void pack_frame(RegionPowerCodes& power_codes, Fix16 rate_control_index, const RegionCodes& codes,
                int frame_bits, int region_count, std::uint8_t* frame_bytes) {
    power_codes.power_code_len[region_count] = static_cast<Fix16>(rate_control_bits(region_count));
    power_codes.power_code[region_count] = static_cast<std::uint16_t>(rate_control_index);

    // One word before the frame's first (a code within the first word ORs nothing into
    // it); the words the power codes reach are cleared, the region codes set the others.
    std::uint32_t work[1 + WORK_WORDS];
#pragma GCC unroll 8
    for (int w = 0; w <= POWER_WORDS; ++w) work[w] = 0;
    std::uint32_t* const words = work + 1;

    // The power codes: each ends where the next starts (a code has no bits above its length).
    std::uint32_t position = 0;
    for (int i = 0; i <= region_count; ++i) {
        position += static_cast<std::uint32_t>(power_codes.power_code_len[i]);
        const std::uint32_t end = position & 31;
        std::uint32_t* const word = words + (position >> 5);
        const std::uint32_t code = std::rotr(std::uint32_t{power_codes.power_code[i]}, static_cast<int>(end));
        word[-1] |= code & bits_from.of[end];
        word[0] |= code & ~bits_from.of[end];
    }

    // The region codes. A region's words are left-aligned with nothing set past its bits
    // (as the region coder writes them): rotated right by the bit its code starts at, each
    // one completes a word and sets the next whole. The first word goes in for every
    // region (rate control clears it for a region without bits), the others while the
    // code lasts: most codes are one word, and that test is the one to predict. What
    // lies past the frame is not sent.
    const RegionCode* const region_end = codes.region + region_count;
    std::uint32_t* word = words + (position >> 5);
    int start = static_cast<int>(position & 31);
    for (const RegionCode* region = codes.region; region != region_end; ++region) {
        const std::uint32_t* const code = region->words;
        const std::uint32_t head = bits_from.of[start];
        const int bits = region->bit_count;
        const std::uint32_t rotated = std::rotr(code[0], start);
        const std::uint32_t ending = rotated & head;
        word[0] |= ending;
        word[1] = rotated ^ ending;
        if (bits > 32) pack_more_words(code, (bits + 31) >> 5, start, word);
        if constexpr (checked_build) {
            const int code_words = (bits + 31) >> 5;
            const int tail = bits & 31;
            if ((bits == 0 && code[0] != 0) || (tail != 0 && (code[code_words - 1] & (0xFFFFFFFFu >> tail)) != 0)) {
                shortcut_mismatch("frame packing", "bits past a region's code", code[code_words > 0 ? code_words - 1 : 0],
                                  0, false);
            }
        }
        const int end = start + bits;
        word += end >> 5;
        start = end & 31;
    }
    position = static_cast<std::uint32_t>(32 * (word - words) + start);

    // The fill: the rest of the last word, then whole words of 1 bits.
    const int frame_words = frame_bits / 32;
    if (position < static_cast<std::uint32_t>(frame_bits)) {
        int w = static_cast<int>(position >> 5);
        words[w] |= bits_from.of[position & 31];
        while (++w < frame_words) words[w] = 0xFFFFFFFFu;
    }

    // Each word's bytes, most significant first (one byte swap on this little-endian target).
    static_assert(std::endian::native == std::endian::little);
    for (int w = 0; w < frame_words; ++w) {
        const std::uint32_t big_endian = __builtin_bswap32(words[w]);
        std::memcpy(frame_bytes + 4 * w, &big_endian, sizeof big_endian);
    }
}

}  // namespace QUELLMARK_BUILD
