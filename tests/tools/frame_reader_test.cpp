// The frame reader on hand-made frames, on arbitrary bytes, and on everything the
// native encoder makes of a few seconds of varied signal.
#include "tools/frame_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "encoder/encoder.h"
#include "encoder/tables.h"
#include "../encoder/categorization_cases.h"

namespace {

using quellmark_tools::FRAME_BITS;
using quellmark_tools::FRAME_BYTES;
using quellmark_tools::FrameReport;
using quellmark_tools::read_frame;
using quellmark_tools::REGION_COUNT;

using Frame = std::vector<std::uint8_t>;

// The frame of 640 zero samples (normalization shift 9), written out field by field:
//   region 0 power code 00001 (index -6), region 1 01010 (difference -9 to -15), regions
//   2 .. 27 the code of difference 0 of their row: 70 power-code bits in all;
//   categorization field 00000;
//   region codes, 280 bits: region 0 (category 0) ten codes 1, regions 1 .. 9 (category 3)
//   five codes 11 each, regions 10 .. 27 (category 4) five codes 01 each;
//   fill: 605 one bits, from bit 355 on.
Frame silent_frame() {
    const std::uint8_t head[] = {
        0x0a, 0x8e, 0x30, 0xbd, 0x3f, 0xaa, 0xaa, 0xaa, 0xa8, 0x1f, 0xff, 0xff, 0xff, 0xff, 0xff,
        0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa,
        0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xbf,
    };
    Frame frame(FRAME_BYTES, 0xff);
    std::memcpy(frame.data(), head, sizeof head);
    return frame;
}

constexpr int SILENT_POWER_BITS = 70;
constexpr int SILENT_REGION_START = SILENT_POWER_BITS + 5;

void set_bit(Frame& frame, int position, int value) {
    const std::uint8_t mask = static_cast<std::uint8_t>(0x80 >> (position % 8));
    if (value != 0) {
        frame[position / 8] |= mask;
    } else {
        frame[position / 8] &= static_cast<std::uint8_t>(~mask);
    }
}

// Writes value's low length bits from position on, most significant first.
void write_field(Frame& frame, int position, std::uint32_t value, int length) {
    for (int i = 0; i < length; ++i) set_bit(frame, position + i, (value >> (length - 1 - i)) & 1);
}

// The silent frame's power codes, then the given categorization field and a repeated
// byte pattern for everything after it.
Frame power_codes_then(int categorization, std::uint8_t pattern) {
    Frame frame = silent_frame();
    write_field(frame, SILENT_POWER_BITS, static_cast<std::uint32_t>(categorization), 5);
    for (int bit = SILENT_REGION_START; bit < FRAME_BITS; ++bit) {
        set_bit(frame, bit, (pattern >> (7 - bit % 8)) & 1);
    }
    return frame;
}

// Reads from a heap block of exactly one frame, so that an overread is caught.
FrameReport read_exact(const Frame& frame) {
    std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[FRAME_BYTES]);
    std::memcpy(block.get(), frame.data(), FRAME_BYTES);
    return read_frame(block.get());
}

std::string describe(const FrameReport& report) {
    return "bit " + std::to_string(report.error_bit) + ": " + report.message;
}

TEST(FrameReader, SilentFrameHas70PowerBitsCategorization0And280RegionBits) {
    const FrameReport report = read_exact(silent_frame());
    ASSERT_TRUE(report.ok) << describe(report);
    EXPECT_EQ(report.power_bits, 70);
    EXPECT_EQ(report.categorization_index, 0);
    EXPECT_EQ(report.region_bits, 280);
    EXPECT_EQ(report.fill_bits, 605);
    EXPECT_FALSE(report.cut);
    for (int r = 0; r < REGION_COUNT; ++r) {
        EXPECT_EQ(report.region_power_idx[r], r == 0 ? -6 : -15) << "region " << r;
        EXPECT_EQ(report.region_category[r], r == 0 ? 0 : r <= 9 ? 3 : 4) << "region " << r;
        EXPECT_EQ(report.region_bit_count[r], 10) << "region " << r;
    }
}

TEST(FrameReader, ZeroBitInTheFillIsReportedAtItsPosition) {
    for (const int position : {355, 356, 600, 959}) {
        Frame frame = silent_frame();
        set_bit(frame, position, 0);
        const FrameReport report = read_exact(frame);
        EXPECT_FALSE(report.ok) << "bit " << position;
        EXPECT_EQ(report.error_bit, position);
        EXPECT_NE(std::string(report.message).find("fill bit " + std::to_string(position)), std::string::npos)
            << report.message;
    }
}

TEST(FrameReader, RejectsPowerFieldsTheEncoderNeverWrites) {
    // Region 0's code 0 would stand for index -7.
    Frame zero_region0 = silent_frame();
    zero_region0[0] &= 0x07;
    const FrameReport zero = read_exact(zero_region0);
    EXPECT_FALSE(zero.ok);
    EXPECT_EQ(zero.error_bit, 0);

    // All bytes zero: region 0 is again code 0.
    const FrameReport blank = read_exact(Frame(FRAME_BYTES, 0x00));
    EXPECT_FALSE(blank.ok);
    EXPECT_EQ(blank.error_bit, 0);

    // Region 0 at 24 and region 1 rising by 11 more (column 23 of row 1: 12 bits, 2555).
    Frame too_loud = silent_frame();
    write_field(too_loud, 0, 31, 5);
    write_field(too_loud, 5, 2555, 12);
    const FrameReport loud = read_exact(too_loud);
    EXPECT_FALSE(loud.ok);
    EXPECT_EQ(loud.error_bit, 5) << loud.message;
    EXPECT_NE(std::string(loud.message).find("index 35 is outside -15..24"), std::string::npos) << loud.message;
}

TEST(FrameReader, RegionCodesPastTheEndFailUnlessTheCategorizationIs31) {
    // Under categorization 30 these bits reach the end of the frame inside a vector.
    const FrameReport overrun = read_exact(power_codes_then(30, 0x0f));
    EXPECT_FALSE(overrun.ok);
    EXPECT_EQ(overrun.error_bit, FRAME_BITS);
    EXPECT_NE(std::string(overrun.message).find("frame ends inside region"), std::string::npos) << overrun.message;

    // Categorization 31 is the one whose codes the encoder may cut at the last bit.
    const FrameReport cut = read_exact(power_codes_then(31, 0x0f));
    ASSERT_TRUE(cut.ok) << describe(cut);
    EXPECT_TRUE(cut.cut);
    EXPECT_EQ(cut.region_bits, FRAME_BITS - SILENT_REGION_START);
    EXPECT_EQ(cut.fill_bits, 0);
    int counted = 0;
    for (int r = 0; r < REGION_COUNT; ++r) counted += cut.region_bit_count[r];
    EXPECT_EQ(counted, cut.region_bits);
}

// The reader sees code words, not vectors: where two vectors share a code word it
// cannot tell them apart. Its bit counts stay exact only while such vectors also
// share their number of sign bits.
TEST(FrameReader, VectorsSharingACodeWordHaveTheSameNumberOfSignBits) {
    namespace tables = quellmark_native;
    for (int category = 0; category < 7; ++category) {
        const int radix = tables::max_level[category] + 1;
        auto nonzero = [&](int index) {
            int count = 0;
            for (int i = 0; i < tables::coefs_per_vector[category]; ++i, index /= radix) count += index % radix != 0;
            return count;
        };
        for (int a = 0; a < tables::vq_table_size[category]; ++a) {
            for (int b = a + 1; b < tables::vq_table_size[category]; ++b) {
                if (tables::vq_length_tables[category][a] == tables::vq_length_tables[category][b] &&
                    tables::vq_code_tables[category][a] == tables::vq_code_tables[category][b]) {
                    EXPECT_EQ(nonzero(a), nonzero(b)) << "category " << category << ", vectors " << a << " and " << b;
                }
            }
        }
    }
}

// Whatever the bytes, the reader stays inside them and its report adds up.
TEST(FrameReader, ArbitraryBytesGiveAConsistentReport) {
    std::uint32_t state = 12345;
    auto next_byte = [&] {
        state = state * 1664525u + 1013904223u;
        return static_cast<std::uint8_t>(state >> 24);
    };
    const Frame silent = silent_frame();
    int parsed = 0;
    for (int trial = 0; trial < 6000; ++trial) {
        Frame frame(FRAME_BYTES);
        if (trial % 2 == 0) {
            for (auto& byte : frame) byte = next_byte();
            frame[0] |= 0x40;  // a mid-range region 0 power, so the parse goes further
        } else {
            // A valid frame with a few bits flipped.
            frame = silent;
            for (int flips = 1 + trial % 5; flips > 0; --flips) {
                const int position = (next_byte() << 8 | next_byte()) % FRAME_BITS;
                frame[position / 8] ^= static_cast<std::uint8_t>(0x80 >> (position % 8));
            }
        }
        const FrameReport report = read_exact(frame);
        if (report.ok) {
            ++parsed;
            EXPECT_EQ(report.power_bits + 5 + report.region_bits + report.fill_bits, FRAME_BITS);
        } else {
            EXPECT_GE(report.error_bit, 0);
            EXPECT_LE(report.error_bit, FRAME_BITS);
            EXPECT_NE(report.message[0], '\0');
        }
    }
    EXPECT_GT(parsed, 0);
}

// The categorizations worked out by hand for the encoder's tests.
TEST(FrameReader, DerivesTheKnownCategorizations) {
    for (const categorization_cases::Known& known : categorization_cases::known()) {
        std::int32_t idx[REGION_COUNT];
        for (int r = 0; r < REGION_COUNT; ++r) idx[r] = known.coded_idx[r];
        const quellmark_tools::Categorizations family = quellmark_tools::derive_categorizations(idx, known.bits_left);
        ASSERT_TRUE(family.complete) << known.what;
        EXPECT_EQ(family.category_budget, known.budget) << known.what;
        EXPECT_EQ(family.category_offset, known.offset) << known.what;
        if (known.balance_order.empty()) continue;
        EXPECT_EQ(std::vector<int>(family.first_categories, family.first_categories + REGION_COUNT),
                  known.categorization0)
            << known.what;
        EXPECT_EQ(std::vector<int>(family.balance_order, family.balance_order + 31), known.balance_order)
            << known.what;
    }
    const std::int32_t flat[REGION_COUNT] = {};
    for (const auto& [bits_left, budget] : categorization_cases::budgets) {
        EXPECT_EQ(quellmark_tools::derive_categorizations(flat, bits_left).category_budget, budget)
            << "bits_left " << bits_left;
    }
}

// Two implementations of one procedure: the reader's and the encoder's must agree on
// any coded powers, or the reader would misjudge frames that are right.
TEST(FrameReader, DerivesTheSameCategorizationsAsTheEncoder) {
    namespace encoder = quellmark_native;
    std::uint32_t state = 777;
    auto next = [&](std::int32_t low, std::int32_t high) {
        state = state * 1664525u + 1013904223u;
        return low + static_cast<std::int32_t>((state >> 8) % static_cast<std::uint32_t>(high - low + 1));
    };
    for (int trial = 0; trial < 3000; ++trial) {
        std::int32_t idx[REGION_COUNT];
        encoder::Fix16 encoder_idx[encoder::MAX_REGIONS];
        // Smooth spectra as well as jumpy ones: both occur in real frames.
        const std::int32_t spread = trial % 3 == 0 ? 39 : 4;
        for (int r = 0; r < REGION_COUNT; ++r) {
            const std::int32_t low = r == 0 ? -6 : -15;
            idx[r] = r == 0 || spread == 39 ? next(low, 24) : idx[r - 1] + next(-spread, spread);
            idx[r] = idx[r] < low ? low : idx[r] > 24 ? 24 : idx[r];
            encoder_idx[r] = static_cast<encoder::Fix16>(idx[r]);
        }
        const std::int32_t bits_left = next(569, 888);

        const quellmark_tools::Categorizations ours = quellmark_tools::derive_categorizations(idx, bits_left);
        const encoder::CategoryOffset offset =
            encoder::find_category_offset(encoder_idx, encoder::MAX_REGIONS, static_cast<encoder::Fix16>(bits_left));
        encoder::Fix16 categories[encoder::MAX_REGIONS];
        encoder::Fix16 order[encoder::MAX_CATEGORIZATIONS - 1];
        encoder::build_balance_order(encoder_idx, encoder::MAX_REGIONS, offset, categories, order);

        ASSERT_TRUE(ours.complete) << "trial " << trial;
        ASSERT_EQ(ours.category_budget, offset.category_budget) << "trial " << trial;
        ASSERT_EQ(ours.category_offset, offset.category_offset) << "trial " << trial;
        for (int r = 0; r < REGION_COUNT; ++r) ASSERT_EQ(ours.first_categories[r], categories[r]) << "trial " << trial;
        for (int i = 0; i < 31; ++i) ASSERT_EQ(ours.balance_order[i], order[i]) << "trial " << trial << ", entry " << i;
    }
}

// --- The native encoder's frames ---

using quellmark_native::Fix16;

std::vector<Fix16> varied_signal() {
    constexpr int RATE = 32000;
    constexpr double PI = 3.14159265358979323846;
    std::vector<Fix16> samples;
    std::uint32_t state = 1;
    auto noise = [&] {
        state = state * 1664525u + 1013904223u;
        return static_cast<std::int32_t>(state >> 16) - 32768;  // -32768 .. 32767
    };
    auto put = [&](double value) {
        const double clamped = value > 32767.0 ? 32767.0 : value < -32768.0 ? -32768.0 : value;
        samples.push_back(static_cast<Fix16>(std::lround(clamped)));
    };
    const int segment = RATE / 4;  // 12.5 frames, so segment edges fall inside frames
    for (int i = 0; i < 2 * 640; ++i) put(0.0);                          // silence
    for (int i = 0; i < segment; ++i) put(noise());                       // full-scale noise
    for (int i = 0; i < segment; ++i) put(noise() / 64);                  // quiet noise
    for (int i = 0; i < segment; ++i) put(12000.0 * std::sin(2 * PI * 1000.0 * i / RATE));
    for (int i = 0; i < segment; ++i) {                                   // three tones
        put(9000.0 * std::sin(2 * PI * 440.0 * i / RATE) + 9000.0 * std::sin(2 * PI * 5200.0 * i / RATE) +
            9000.0 * std::sin(2 * PI * 13100.0 * i / RATE));
    }
    for (int i = 0; i < 2 * segment; ++i) {                               // sweep 20 Hz .. 16 kHz
        const double t = static_cast<double>(i) / RATE;
        const double duration = 2.0 * segment / RATE;
        put(30000.0 * std::sin(2 * PI * (20.0 * t + (16000.0 - 20.0) * t * t / (2 * duration))));
    }
    for (int i = 0; i < segment; ++i) put((i / 40) % 2 == 0 ? 32767.0 : -32768.0);  // 400 Hz square
    for (int i = 0; i < segment; ++i) put((i / 3) % 2 == 0 ? 32767.0 : -32768.0);   // 5.3 kHz square
    for (int i = 0; i < 3 * 640; ++i) put(0.0);                                     // silence again
    for (int i = 0; i < 2 * segment; ++i) {                               // loud and quiet frames in turn
        const double gain = (i / 640) % 2 == 0 ? 1.0 : 1.0 / 2048.0;
        put(gain * noise());
    }
    for (int i = 0; i < segment; ++i) put(i % 320 == 0 ? 32767.0 : 0.0);  // clicks
    for (int i = 0; i < segment; ++i) put(noise() / 8192);                // near silence
    samples.resize(samples.size() / 640 * 640, 0);
    return samples;
}

void collect_frame(const std::uint8_t* frame_bytes, void* context) {
    auto& frames = *static_cast<std::vector<Frame>*>(context);
    frames.emplace_back(frame_bytes, frame_bytes + FRAME_BYTES);
}

TEST(FrameReader, EveryFrameOfTheNativeEncoderParsesAndFillsTheFrame) {
    const std::vector<Fix16> samples = varied_signal();
    std::vector<Frame> frames;
    quellmark_native::encode_frames(samples.data(), static_cast<std::int32_t>(samples.size()), collect_frame, &frames);
    ASSERT_EQ(frames.size(), samples.size() / 640);

    int categorization_seen[32] = {};
    std::string cut_frames;
    for (std::size_t f = 0; f < frames.size(); ++f) {
        const FrameReport report = read_exact(frames[f]);
        EXPECT_TRUE(report.ok) << "frame " << f << ", " << describe(report);
        if (!report.ok) continue;
        EXPECT_EQ(report.power_bits + 5 + report.region_bits + report.fill_bits, FRAME_BITS) << "frame " << f;
        ++categorization_seen[report.categorization_index];
        if (report.cut) cut_frames += " " + std::to_string(f);
    }
    // The first frame of a call is windowed against silence: zero samples give the
    // hand-written silent frame.
    EXPECT_EQ(frames[0], silent_frame());
    EXPECT_EQ(frames[1], silent_frame());

    std::string seen;
    for (int k = 0; k < 32; ++k) {
        if (categorization_seen[k] != 0) seen += " " + std::to_string(k) + "x" + std::to_string(categorization_seen[k]);
    }
    RecordProperty("categorizations", seen);
    RecordProperty("cut_frames", cut_frames);
}

}  // namespace
