// The two forms in which the developer tools read and write a stream of coded frames:
//
//   raw    the 120-byte frames back to back (the encoder's own output);
//   G.192  ITU-T's bitstream exchange format: per frame the 16-bit words 0x6B21 (sync),
//          960 (the number of bits), then one word per bit, 0x007F for 0 and 0x0081 for
//          1, the frame's first bit (the most significant bit of its byte 0) first;
//          every word little-endian. A record whose sync word is 0x6B20 instead holds a
//          frame flagged bad (lost or damaged on its way): its bit words are not read.
//
// A stream is read as G.192 only when its whole structure is G.192: a nonzero whole
// number of 1924-byte records, each with a sync word, the length 960 and, unless flagged
// bad, nothing but the two bit words. Anything else is read as raw frames. The first
// bytes alone would not do: a raw frame may begin with 0x21 0x6B 0xC0 0x03. To pass for
// G.192 as a whole, raw frames would need a length that is a multiple of both frame
// sizes (481 frames or more), the four bytes of a sync word and the length at the start
// of every 1924 bytes, and between them every second byte 0 and the others 0x7F or 0x81
// (unless every record is flagged bad): nothing like coded audio.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tools/frame_reader.h"

namespace quellmark_tools {

enum class FrameFormat { raw, g192 };

// The format named on a command line ("raw" or "g192"); false for any other name.
inline bool parse_frame_format(std::string_view name, FrameFormat& format) {
    if (name == "raw") {
        format = FrameFormat::raw;
    } else if (name == "g192") {
        format = FrameFormat::g192;
    } else {
        return false;
    }
    return true;
}

inline constexpr std::uint16_t G192_SYNC = 0x6B21;
inline constexpr std::uint16_t G192_SYNC_BAD_FRAME = 0x6B20;
inline constexpr std::uint16_t G192_BIT_0 = 0x007F;
inline constexpr std::uint16_t G192_BIT_1 = 0x0081;
inline constexpr int G192_RECORD_WORDS = 2 + FRAME_BITS;
inline constexpr int G192_RECORD_BYTES = 2 * G192_RECORD_WORDS;  // 1924

// Bytes of one frame in the given format.
inline constexpr std::size_t record_bytes(FrameFormat format) {
    return format == FrameFormat::g192 ? G192_RECORD_BYTES : FRAME_BYTES;
}

// Writes the G.192 record of one frame.
void frame_to_g192(const std::uint8_t frame[FRAME_BYTES], std::uint8_t record[G192_RECORD_BYTES]);

// Reads one G.192 record back into a frame. Returns -1 when the record is a well-formed
// good frame, else the index of its first word that is not (0 the sync word, 1 the
// length, 2 + n the word of bit n); frame then holds nothing useful.
std::int32_t g192_to_frame(const std::uint8_t record[G192_RECORD_BYTES], std::uint8_t frame[FRAME_BYTES]);

// Whether a record is a well-formed frame flagged bad (sync word 0x6B20, length 960).
bool g192_flagged_bad(const std::uint8_t record[G192_RECORD_BYTES]);

// The 16-bit word at index word of a record (for messages).
std::uint16_t g192_word(const std::uint8_t record[G192_RECORD_BYTES], std::int32_t word);

// What a whole stream is, by the rule above.
struct FrameStream {
    FrameFormat format;
    std::size_t frame_count;         // whole frames in that format
    std::size_t flagged_bad_count;   // G.192 records flagged bad
    // A stream that begins with the G.192 sync and length words but is not G.192 as a
    // whole: where it stops being G.192 (for messages). bad_word is -1 when all whole
    // records are well formed and only the length is not a whole number of records.
    bool starts_like_g192;
    std::size_t bad_record;
    std::int32_t bad_word;
};

FrameStream classify_frame_stream(const std::uint8_t* bytes, std::size_t size);

// For messages about a stream that starts like G.192 but is not: where and how it
// stops being G.192 ("it starts like a G.192 stream, but record 1 holds 0x0080 for bit
// 17 (0x007F or 0x0081)").
std::string describe_g192_defect(const FrameStream& stream, const std::uint8_t* bytes, std::size_t size);

}  // namespace quellmark_tools
