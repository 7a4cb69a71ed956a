// The decoder's parts: the unpacking of frames against the frame reader, the placement
// of levels in their bins, noise filling, the inverse of the encoder's transform and
// fold, and the concealment of frames that cannot be decoded.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "encoder/encoder.h"
#include "encoder/tables.h"
#include "tools/decoder.h"
#include "tools/frame_reader.h"
#include "tools/frame_stream.h"
#include "tools/frame_unpacker.h"
#include "tools/reconstruction.h"
#include "tools/synthesis.h"

namespace {

namespace encoder = quellmark_native;
using quellmark_tools::FRAME_BITS;
using quellmark_tools::FRAME_BYTES;
using quellmark_tools::MLT_COEFFICIENTS;
using quellmark_tools::REGION_COUNT;
using quellmark_tools::UnpackedFrame;

using Bytes = std::vector<std::uint8_t>;
using Samples = std::vector<std::int16_t>;

constexpr double PI = 3.14159265358979323846;

void collect_frame(const std::uint8_t* frame_bytes, void* context) {
    auto& frames = *static_cast<Bytes*>(context);
    frames.insert(frames.end(), frame_bytes, frame_bytes + FRAME_BYTES);
}

Bytes encoded(const Samples& samples) {
    Bytes frames;
    encoder::encode_frames(samples.data(), static_cast<std::int32_t>(samples.size()), collect_frame, &frames);
    return frames;
}

// Noise and tones, loud and quiet, frame after frame: frames of many categorizations.
Samples varied_signal() {
    Samples samples;
    std::uint32_t state = 1;
    for (int frame = 0; frame < 24; ++frame) {
        const double gain = frame % 3 == 0 ? 1.0 : frame % 3 == 1 ? 0.05 : 0.3;
        for (int i = 0; i < 640; ++i) {
            state = state * 1664525u + 1013904223u;
            const double noise = static_cast<double>(static_cast<std::int32_t>(state >> 16) - 32768) * (frame % 2);
            const double tone = 20000.0 * std::sin(2 * PI * (300.0 + 500.0 * frame) * i / 32000.0);
            samples.push_back(static_cast<std::int16_t>(std::lround(gain * (0.5 * noise + 0.5 * tone))));
        }
    }
    return samples;
}

std::unique_ptr<UnpackedFrame> unpacked(const std::uint8_t* frame_bytes) {
    std::unique_ptr<UnpackedFrame> frame(new UnpackedFrame);
    quellmark_tools::unpack_frame(frame_bytes, *frame);
    return frame;
}

// Bits written most significant first.
struct BitWriter {
    Bytes bytes = Bytes(FRAME_BYTES, 0);
    int position = 0;
    void put(std::uint32_t value, int length) {
        for (int i = length - 1; i >= 0; --i, ++position) {
            if ((value >> i) & 1) bytes[position / 8] |= static_cast<std::uint8_t>(0x80 >> (position % 8));
        }
    }
    void copy(const Bytes& from, int begin, int end) {
        for (int bit = begin; bit < end; ++bit) put((from[bit / 8] >> (7 - bit % 8)) & 1, 1);
    }
    void fill() {
        while (position < FRAME_BITS) put(1, 1);
    }
};

// The encoder's frames, with bits flipped and as random bytes: the unpacker parses
// exactly the frames the independent reader parses, fails the others at the same bit, and
// categorizes alike (its categories are the encoder's, the reader's its own).
TEST(FrameUnpacker, ParsesExactlyTheFramesTheReaderParsesWithTheSameCategories) {
    const Bytes frames = encoded(varied_signal());
    std::uint32_t state = 2024;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    int parsed = 0;
    int trials = 0;
    for (std::size_t f = 0; f < frames.size() / FRAME_BYTES; ++f) {
        for (int variant = 0; variant < 120; ++variant, ++trials) {
            Bytes frame(frames.begin() + static_cast<std::ptrdiff_t>(f * FRAME_BYTES),
                        frames.begin() + static_cast<std::ptrdiff_t>((f + 1) * FRAME_BYTES));
            if (variant == 119) {
                for (auto& byte : frame) byte = static_cast<std::uint8_t>(next());
            } else if (variant > 0) {
                for (int flips = 1 + variant % 4; flips > 0; --flips) {
                    const std::uint32_t bit = next() % FRAME_BITS;
                    frame[bit / 8] ^= static_cast<std::uint8_t>(0x80 >> (bit % 8));
                }
            }
            const quellmark_tools::FrameReport report = quellmark_tools::read_frame(frame.data());
            const auto ours = unpacked(frame.data());
            ASSERT_EQ(ours->ok, report.ok) << "frame " << f << " variant " << variant << ": " << report.message;
            if (!report.ok) {
                EXPECT_EQ(ours->error_bit, report.error_bit) << "frame " << f << " variant " << variant;
                continue;
            }
            ++parsed;
            ASSERT_EQ(ours->categorization_index, report.categorization_index);
            for (int r = 0; r < REGION_COUNT; ++r) {
                ASSERT_EQ(ours->region_power_idx[r], report.region_power_idx[r]) << "region " << r;
                ASSERT_EQ(ours->region_category[r], report.region_category[r]) << "region " << r;
            }
        }
    }
    // Unchanged frames and some bit flips in the fill or in signs parse; most others do not.
    EXPECT_GT(parsed, static_cast<int>(frames.size() / FRAME_BYTES));
    EXPECT_LT(parsed, trials);
}

// The silent frame's region 0 (category 0, ten vectors of two coefficients) with its
// first vector recoded as levels 3 and -5: a code word, then a sign bit per nonzero
// level, 1 for positive, in coefficient order.
TEST(FrameUnpacker, ReadsLevelsFromTheVectorIndexAndSignBits) {
    const Bytes silent = encoded(Samples(640, 0));
    const int region_codes = 75;  // 70 power bits and the categorization field (0)
    const int index = 3 * (encoder::max_level[0] + 1) + 5;
    BitWriter writer;
    writer.copy(silent, 0, region_codes);
    writer.put(encoder::vq_code_tables[0][index], encoder::vq_length_tables[0][index]);
    writer.put(0b10, 2);
    writer.copy(silent, region_codes + 1, region_codes + 280);  // the other 279 region bits
    writer.fill();
    ASSERT_TRUE(quellmark_tools::read_frame(writer.bytes.data()).ok);

    const auto frame = unpacked(writer.bytes.data());
    ASSERT_TRUE(frame->ok);
    EXPECT_EQ(frame->region_category[0], 0);
    EXPECT_EQ(frame->level[0], 3);
    EXPECT_EQ(frame->level[1], -5);
    for (int k = 2; k < quellmark_tools::CODED_COEFFICIENTS; ++k) ASSERT_EQ(frame->level[k], 0) << k;
    for (int r = 0; r < REGION_COUNT; ++r) EXPECT_EQ(frame->coded_count[r], 20) << "region " << r;

    // Each lands inside its bin: level L of category 0 stands for L - 0.3 .. L + 0.7
    // steps, a step being 2^(p/2) / (4 * 23167 / 32768) at region 0's index p = -6.
    quellmark_tools::NoiseFill no_fill = {false, 1};
    double coefficients[MLT_COEFFICIENTS];
    quellmark_tools::reconstruct_coefficients(*frame, no_fill, coefficients);
    const double step = std::exp2(-3.0) * 32768.0 / (4.0 * 23167.0);
    EXPECT_GT(coefficients[0], 2.7 * step);
    EXPECT_LT(coefficients[0], 3.7 * step);
    EXPECT_LT(coefficients[1], -4.7 * step);
    EXPECT_GT(coefficients[1], -5.7 * step);
    for (int k = 2; k < MLT_COEFFICIENTS; ++k) ASSERT_EQ(coefficients[k], 0.0) << k;
}

TEST(Reconstruction, NoiseFillingGivesEmptyRegionsTheirIndexsPowerAndZeroLevelsNoMoreThanTheirDeadZone) {
    auto frame = std::make_unique<UnpackedFrame>();
    std::memset(frame.get(), 0, sizeof *frame);
    frame->ok = true;
    for (int r = 0; r < REGION_COUNT; ++r) {
        frame->region_power_idx[r] = r % 9 - 3;
        frame->region_category[r] = r < 14 ? 0 : 7;  // coded with every level zero, or not coded
        frame->coded_count[r] = r < 14 ? 20 : 0;
    }
    double coefficients[MLT_COEFFICIENTS];
    quellmark_tools::NoiseFill fill = {true, 7};
    quellmark_tools::reconstruct_coefficients(*frame, fill, coefficients);
    for (int r = 0; r < REGION_COUNT; ++r) {
        const double power = std::exp2(frame->region_power_idx[r]);
        double energy = 0.0;
        int positive = 0;
        for (int i = 0; i < 20; ++i) {
            energy += coefficients[20 * r + i] * coefficients[20 * r + i];
            positive += coefficients[20 * r + i] > 0;
        }
        if (r < 14) {
            // A zero level of category 0 was below 0.7 steps of 0.354 RMS.
            const double dead_zone = 0.7 * std::sqrt(power) * 32768.0 / (4.0 * 23167.0);
            for (int i = 0; i < 20; ++i) EXPECT_LE(std::fabs(coefficients[20 * r + i]), dead_zone) << "region " << r;
        } else {
            EXPECT_NEAR(energy, 20.0 * power, 1e-9 * power) << "region " << r;
        }
        EXPECT_GT(positive, 0) << "region " << r;
        EXPECT_LT(positive, 20) << "region " << r;
    }
    for (int k = quellmark_tools::CODED_COEFFICIENTS; k < MLT_COEFFICIENTS; ++k) EXPECT_EQ(coefficients[k], 0.0);

    fill.enabled = false;
    quellmark_tools::reconstruct_coefficients(*frame, fill, coefficients);
    for (int k = 0; k < MLT_COEFFICIENTS; ++k) ASSERT_EQ(coefficients[k], 0.0) << k;
}

// The encoder's transform is a chain of fixed-point stages whose last rotation is not a
// textbook DCT-IV's; undone stage by stage, only the encoder's rounding is left (a
// textbook inverse leaves about 40 dB here). Then the fold: every sample comes back from
// the two folded frames that hold it, one frame later.
TEST(Synthesis, UndoesTheEncodersFoldAndTransformDownToItsRounding) {
    constexpr int FRAMES = 6;
    Samples input(FRAMES * 640);
    std::uint32_t state = 3;
    for (auto& sample : input) {
        state = state * 1664525u + 1013904223u;
        sample = static_cast<std::int16_t>((static_cast<std::int32_t>(state >> 16) - 32768) * 3 / 4);
    }
    quellmark_tools::Synthesis synthesis;
    quellmark_tools::start_synthesis(synthesis);
    const Samples silence(640, 0);
    double signal = 0.0;
    double folded_error = 0.0;
    double folded_signal = 0.0;
    double sample_error = 0.0;
    // The frame loop's fold step, which carries part of each fold into the next buffer.
    encoder::Fix16 folds[2][640] = {};
    for (int f = 0; f < FRAMES; ++f) {
        const std::int16_t* previous = f == 0 ? silence.data() : input.data() + (f - 1) * 640;
        const std::int16_t* current = input.data() + f * 640;
        encoder::Fix16* folded = folds[f % 2];
        encoder::window_and_fold(previous, current, folded, folds[(f + 1) % 2]);
        encoder::Fix16 transformed[640];
        encoder::dct_iv_640_scaled(folded, 0, transformed);
        double coefficients[MLT_COEFFICIENTS];
        for (int k = 0; k < MLT_COEFFICIENTS; ++k) coefficients[k] = transformed[k];

        double unfolded[MLT_COEFFICIENTS];
        quellmark_tools::inverse_dct_iv(coefficients, unfolded);
        for (int i = 0; i < 640; ++i) {
            folded_error += std::pow(unfolded[i] - folded[i], 2);
            folded_signal += static_cast<double>(folded[i]) * folded[i];
        }
        double samples[MLT_COEFFICIENTS];
        quellmark_tools::synthesize_frame(synthesis, coefficients, samples);
        if (f == 0) continue;  // the silence before the input
        for (int i = 0; i < 640; ++i) {
            sample_error += std::pow(samples[i] - previous[i], 2);
            signal += static_cast<double>(previous[i]) * previous[i];
        }
    }
    EXPECT_GE(10.0 * std::log10(folded_signal / folded_error), 55.0);
    EXPECT_GE(10.0 * std::log10(signal / sample_error), 55.0);
}

double frame_rms(const Samples& samples, int frame) {
    double sum = 0.0;
    for (int i = frame * 640; i < (frame + 1) * 640; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    return std::sqrt(sum / 640);
}

// A 1 kHz tone with frames lost: in raw input a frame that does not parse (all 0 bits:
// region 0's power code 0), in G.192 a record flagged bad.
TEST(Decoder, ConcealsALostFrameByFadingTheLastOneAndARunOfThemWithSilence) {
    Samples tone(12 * 640);
    for (std::size_t i = 0; i < tone.size(); ++i) {
        tone[i] = static_cast<std::int16_t>(std::lround(8000.0 * std::sin(2 * PI * 1000.0 * static_cast<double>(i) / 32000.0)));
    }
    const Bytes frames = encoded(tone);
    const quellmark_tools::DecodeOptions options = {false, false};
    const quellmark_tools::DecodedAudio clean = quellmark_tools::decode_stream(
        frames.data(), quellmark_tools::classify_frame_stream(frames.data(), frames.size()), options);

    Bytes raw = frames;
    for (const int lost : {4, 5, 6}) std::memset(raw.data() + lost * FRAME_BYTES, 0, FRAME_BYTES);
    Bytes g192(12 * quellmark_tools::G192_RECORD_BYTES);
    for (int f = 0; f < 12; ++f) {
        quellmark_tools::frame_to_g192(frames.data() + f * FRAME_BYTES, g192.data() + f * quellmark_tools::G192_RECORD_BYTES);
    }
    for (const int lost : {4, 5, 6}) g192[lost * quellmark_tools::G192_RECORD_BYTES] = 0x20;  // sync word 0x6B20

    for (const Bytes* stream_bytes : {&raw, &g192}) {
        const quellmark_tools::FrameStream stream =
            quellmark_tools::classify_frame_stream(stream_bytes->data(), stream_bytes->size());
        ASSERT_EQ(stream.frame_count, 12u);
        const quellmark_tools::DecodedAudio audio = quellmark_tools::decode_stream(stream_bytes->data(), stream, options);
        EXPECT_EQ(audio.concealed, 3u);
        ASSERT_EQ(audio.samples.size(), clean.samples.size());
        // Frame 3's samples are completed by lost frame 4, which repeats frame 3 at half
        // amplitude; frame 4's own, with no frame to complete them, come out at about half
        // the level; frame 5's come from two silent frames; from frame 7 on all is as before.
        for (std::size_t i = 0; i < 3 * 640; ++i) ASSERT_EQ(audio.samples[i], clean.samples[i]) << i;
        const double clean_rms = frame_rms(clean.samples, 3);
        EXPECT_NEAR(frame_rms(audio.samples, 3), clean_rms, 0.25 * clean_rms);
        EXPECT_NEAR(frame_rms(audio.samples, 4), 0.45 * clean_rms, 0.15 * clean_rms);
        for (std::size_t i = 5 * 640; i < 6 * 640; ++i) ASSERT_EQ(audio.samples[i], 0) << i;
        for (std::size_t i = 7 * 640; i < audio.samples.size(); ++i) ASSERT_EQ(audio.samples[i], clean.samples[i]) << i;
    }
}

}  // namespace
