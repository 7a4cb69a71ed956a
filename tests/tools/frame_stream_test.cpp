// Raw frames and G.192 records: the conversion both ways and the rule that tells a
// stream's format from its content.
#include "tools/frame_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using quellmark_tools::classify_frame_stream;
using quellmark_tools::FRAME_BYTES;
using quellmark_tools::FrameFormat;
using quellmark_tools::FrameStream;
using quellmark_tools::G192_RECORD_BYTES;

using Bytes = std::vector<std::uint8_t>;

// Frames whose bytes take many values, the first byte of every frame 0xA5 (bits 1 0 1 0 0 1 0 1).
Bytes some_frames(int count) {
    Bytes frames(static_cast<std::size_t>(count) * FRAME_BYTES);
    std::uint32_t state = 7;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        frames[i] = i % FRAME_BYTES == 0 ? 0xA5 : static_cast<std::uint8_t>(state >> 24);
    }
    return frames;
}

Bytes to_g192(const Bytes& frames) {
    Bytes stream(frames.size() / FRAME_BYTES * G192_RECORD_BYTES);
    for (std::size_t f = 0; f < frames.size() / FRAME_BYTES; ++f) {
        quellmark_tools::frame_to_g192(frames.data() + f * FRAME_BYTES, stream.data() + f * G192_RECORD_BYTES);
    }
    return stream;
}

TEST(FrameStream, G192RecordHoldsSyncLengthAndOneLittleEndianWordPerBitMostSignificantFirst) {
    const Bytes frames = some_frames(1);
    const Bytes record = to_g192(frames);
    ASSERT_EQ(record.size(), 1924u);
    const Bytes head(record.begin(), record.begin() + 4 + 2 * 8);
    // 0x6B21, 960 = 0x03C0, then the bits of 0xA5.
    EXPECT_EQ(head, (Bytes{0x21, 0x6B, 0xC0, 0x03, 0x81, 0, 0x7F, 0, 0x81, 0, 0x7F, 0, 0x7F, 0, 0x81, 0, 0x7F, 0, 0x81, 0}));
    for (int bit = 0; bit < 960; ++bit) {
        const bool one = (frames[bit / 8] >> (7 - bit % 8)) & 1;
        ASSERT_EQ(record[4 + 2 * bit], one ? 0x81 : 0x7F) << "bit " << bit;
        ASSERT_EQ(record[5 + 2 * bit], 0) << "bit " << bit;
    }

    std::uint8_t back[FRAME_BYTES];
    EXPECT_EQ(quellmark_tools::g192_to_frame(record.data(), back), -1);
    EXPECT_EQ(Bytes(back, back + FRAME_BYTES), frames);
}

TEST(FrameStream, WholeG192StreamIsG192AndEverythingElseIsRaw) {
    const Bytes g192 = to_g192(some_frames(3));
    const FrameStream whole = classify_frame_stream(g192.data(), g192.size());
    EXPECT_EQ(whole.format, FrameFormat::g192);
    EXPECT_EQ(whole.frame_count, 3u);

    // A stream that starts like G.192 but breaks anywhere is raw; where it broke is kept.
    struct Spoiled {
        const char* what;
        std::size_t byte;  // set to 0x00, or the length to cut to when cut is true
        bool cut;
        std::size_t record;
        std::int32_t word;
    };
    const Spoiled cases[] = {
        {"sync of record 2 (0x6B00)", 2 * 1924 + 0, false, 2, 0},
        {"length of record 1", 1924 + 2, false, 1, 1},
        {"bit 0 of record 0", 4, false, 0, 2},
        {"last bit of record 2", 3 * 1924 - 2, false, 2, 961},
        {"one byte short", 3 * 1924 - 1, true, 2, -1},
        {"one record and a half", 1924 + 962, true, 1, -1},
    };
    for (const Spoiled& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes stream = g192;
        if (c.cut) {
            stream.resize(c.byte);
        } else {
            stream[c.byte] = 0x00;
        }
        const FrameStream result = classify_frame_stream(stream.data(), stream.size());
        EXPECT_EQ(result.format, FrameFormat::raw);
        EXPECT_EQ(result.frame_count, stream.size() / FRAME_BYTES);
        EXPECT_TRUE(result.starts_like_g192);
        EXPECT_EQ(result.bad_record, c.record);
        EXPECT_EQ(result.bad_word, c.word);
    }

    // Raw frames may begin with the bytes of the sync and length words; they stay raw.
    Bytes raw = some_frames(4);
    raw[0] = 0x21;
    raw[1] = 0x6B;
    raw[2] = 0xC0;
    raw[3] = 0x03;
    const FrameStream lookalike = classify_frame_stream(raw.data(), raw.size());
    EXPECT_EQ(lookalike.format, FrameFormat::raw);
    EXPECT_EQ(lookalike.frame_count, 4u);
    EXPECT_TRUE(lookalike.starts_like_g192);

    // A record flagged bad (sync word 0x6B20) is G.192 whatever its bit words hold, and
    // no good frame: the stream stays G.192 and counts it.
    Bytes lost = g192;
    lost[1924] = 0x20;
    lost[1924 + 4 + 2 * 5] = 0x00;
    const FrameStream with_lost = classify_frame_stream(lost.data(), lost.size());
    EXPECT_EQ(with_lost.format, FrameFormat::g192);
    EXPECT_EQ(with_lost.frame_count, 3u);
    EXPECT_EQ(with_lost.flagged_bad_count, 1u);
    EXPECT_TRUE(quellmark_tools::g192_flagged_bad(lost.data() + 1924));
    std::uint8_t frame[FRAME_BYTES];
    EXPECT_EQ(quellmark_tools::g192_to_frame(lost.data() + 1924, frame), 0);  // no frame to read
    lost[1924 + 2] = 0x00;  // its length word is no longer 960: not G.192
    const FrameStream broken = classify_frame_stream(lost.data(), lost.size());
    EXPECT_EQ(broken.format, FrameFormat::raw);
    EXPECT_EQ(quellmark_tools::describe_g192_defect(broken, lost.data(), lost.size()),
              "it starts like a G.192 stream, but record 1 holds 0x0300 for the length 960");

    const FrameStream empty = classify_frame_stream(nullptr, 0);
    EXPECT_EQ(empty.format, FrameFormat::raw);
    EXPECT_EQ(empty.frame_count, 0u);
    EXPECT_FALSE(empty.starts_like_g192);
}

}  // namespace
