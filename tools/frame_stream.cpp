/*
 * Converts between 120-byte frames and G.192 records of 962 little-endian 16-bit words, and
 * decides whether a whole byte stream is raw or G.192. put_word and g192_word fix the word layout
 * (low byte first), and frame_to_g192 and g192_to_frame share the bit order (the most significant
 * bit of byte 0 first), so each undoes the other. classify_frame_stream first looks at the opening
 * sync and length words, then checks every whole record, counting records flagged bad without
 * reading their bit words. It keeps the first failing record and word, which describe_g192_defect
 * turns into a message.
 */
#include "tools/frame_stream.h"

#include <cstdio>

namespace quellmark_tools {

namespace {

// Low byte first: 0x6B21 is stored as 0x21 then 0x6B, at bytes 2 * word and 2 * word + 1.
void put_word(std::uint8_t* record, std::int32_t word, std::uint16_t value) {
    record[2 * word] = static_cast<std::uint8_t>(value & 0xFFu);
    record[2 * word + 1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

// The caller keeps word inside its buffer: classify_frame_stream reads words 0 and 1 of the stream
// only once size is at least 4.
std::uint16_t g192_word(const std::uint8_t record[G192_RECORD_BYTES], std::int32_t word) {
    return static_cast<std::uint16_t>(record[2 * word] | (record[2 * word + 1] << 8));
}

void frame_to_g192(const std::uint8_t frame[FRAME_BYTES], std::uint8_t record[G192_RECORD_BYTES]) {
    put_word(record, 0, G192_SYNC);
    put_word(record, 1, static_cast<std::uint16_t>(FRAME_BITS));
    for (std::int32_t bit = 0; bit < FRAME_BITS; ++bit) {
        // Bit n is bit 7 - n % 8 of byte n / 8; for example bit 9 is (frame[1] >> 6) & 1.
        const bool one = ((frame[bit / 8] >> (7 - bit % 8)) & 1) != 0;
        put_word(record, 2 + bit, one ? G192_BIT_1 : G192_BIT_0);
    }
}

std::int32_t g192_to_frame(const std::uint8_t record[G192_RECORD_BYTES], std::uint8_t frame[FRAME_BYTES]) {
    if (g192_word(record, 0) != G192_SYNC) return 0;
    if (g192_word(record, 1) != FRAME_BITS) return 1;
    // Cleared first because the loop below only ORs in the 1 bits.
    for (int byte = 0; byte < FRAME_BYTES; ++byte) frame[byte] = 0;
    for (std::int32_t bit = 0; bit < FRAME_BITS; ++bit) {
        const std::uint16_t word = g192_word(record, 2 + bit);
        if (word == G192_BIT_1) {
            frame[bit / 8] = static_cast<std::uint8_t>(frame[bit / 8] | (0x80u >> (bit % 8)));
        } else if (word != G192_BIT_0) {
            // The returned index counts the two header words, so a bad word for bit 0 gives 2.
            return 2 + bit;
        }
    }
    return -1;
}

bool g192_flagged_bad(const std::uint8_t record[G192_RECORD_BYTES]) {
    // The bit words are not checked: a frame flagged bad is not read.
    return g192_word(record, 0) == G192_SYNC_BAD_FRAME && g192_word(record, 1) == FRAME_BITS;
}

FrameStream classify_frame_stream(const std::uint8_t* bytes, std::size_t size) {
    // Starts as raw, counting whole 120-byte frames, with bad_word -1. A stream that does not open
    // with the sync and length words returns as raw right here, and any trailing bytes are left
    // for the caller to judge.
    FrameStream stream = {FrameFormat::raw, size / FRAME_BYTES, 0, false, 0, -1};
    stream.starts_like_g192 = size >= 4 &&
                              (g192_word(bytes, 0) == G192_SYNC || g192_word(bytes, 0) == G192_SYNC_BAD_FRAME) &&
                              g192_word(bytes, 1) == FRAME_BITS;
    if (!stream.starts_like_g192) return stream;

    std::uint8_t frame[FRAME_BYTES];
    const std::size_t records = size / G192_RECORD_BYTES;
    std::size_t flagged_bad = 0;
    // Only whole records are walked; leftover bytes are checked after the loop.
    for (std::size_t r = 0; r < records; ++r) {
        const std::uint8_t* record = bytes + r * G192_RECORD_BYTES;
        const std::uint16_t sync = g192_word(record, 0);
        std::int32_t bad = -1;
        if (sync != G192_SYNC && sync != G192_SYNC_BAD_FRAME) {
            bad = 0;
        } else if (g192_word(record, 1) != FRAME_BITS) {
            bad = 1;
        } else if (sync == G192_SYNC_BAD_FRAME) {
            ++flagged_bad;
        } else {
            // g192_to_frame returns -1 for a good record, which keeps bad at -1 and the loop
            // going.
            bad = g192_to_frame(record, frame);
        }
        if (bad >= 0) {
            // On the first defect the stream stays raw but keeps starts_like_g192, so callers can
            // explain why it is not G.192.
            stream.bad_record = r;
            stream.bad_word = bad;
            return stream;
        }
    }
    // Every whole record is well formed, but bytes are left over: bad_word stays -1 and bad_record
    // is the index of the partial record. For example, 2 * 1924 + 10 bytes gives records 2 and
    // bad_record 2.
    if (size % G192_RECORD_BYTES != 0) {
        stream.bad_record = records;
        return stream;
    }
    stream.format = FrameFormat::g192;
    stream.frame_count = records;
    stream.flagged_bad_count = flagged_bad;
    return stream;
}

std::string describe_g192_defect(const FrameStream& stream, const std::uint8_t* bytes, std::size_t size) {
    std::string text = "it starts like a G.192 stream, but ";
    // bad_word -1 means only the length is wrong (see the check on leftover bytes in
    // classify_frame_stream).
    if (stream.bad_word < 0) {
        return text + "its " + std::to_string(size) + " bytes are not a whole number of " +
               std::to_string(G192_RECORD_BYTES) + "-byte records";
    }
    // Here bad_record is a whole record, so the word read lies inside bytes.
    const std::uint16_t word = g192_word(bytes + stream.bad_record * G192_RECORD_BYTES, stream.bad_word);
    char hex[8];
    // Eight bytes hold "0x", four hex digits of a 16-bit value and the terminating NUL.
    std::snprintf(hex, sizeof hex, "0x%04X", static_cast<unsigned>(word));
    text += "record " + std::to_string(stream.bad_record) + " holds " + hex;
    if (stream.bad_word == 0) return text + " for the sync word 0x6B21 (or 0x6B20, a frame flagged bad)";
    if (stream.bad_word == 1) return text + " for the length 960";
    // Word 2 + n carries bit n, so the bit number is bad_word - 2.
    return text + " for bit " + std::to_string(stream.bad_word - 2) + " (0x007F or 0x0081)";
}

}  // namespace quellmark_tools
