// The encoder tool's audio input: files written here by libsndfile come back as 16-bit
// mono samples at 32 kHz.
#include "tools/audio_file.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Samples = std::vector<std::int16_t>;

constexpr double PI = 3.14159265358979323846;
// This is 2^31, passed as read_audio_file's size_t limit, far above the size of any file written
// here.
constexpr std::size_t NO_LIMIT = std::size_t{1} << 31;

class AudioFile : public ::testing::Test {
protected:
    // mkdtemp replaces the XXXXXX in the string's own buffer, so pattern then holds the created
    // folder's name. If it fails, the assertion stops the test.
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "quellmark-audio-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    // The folder is removed after each test, so fixed names such as float.wav or tone.wav can be
    // reused.
    void TearDown() override { fs::remove_all(folder); }

    // Writes interleaved 16-bit samples, or doubles when format holds a floating-point type.
    fs::path write_shorts(const char* name, int format, int rate, int channels, const Samples& interleaved) {
        // The fields are frames, samplerate, channels, format, sections and seekable. Frames stays
        // 0 because libsndfile fills it in on reading.
        SF_INFO info = {0, rate, channels, format, 0, 0};
        const fs::path path = folder / name;
        SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
        EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
        // If the open fails, the failure is recorded and the path of the missing file is returned,
        // so the read that follows fails as well.
        if (file == nullptr) return path;
        EXPECT_EQ(sf_write_short(file, interleaved.data(), static_cast<sf_count_t>(interleaved.size())),
                  static_cast<sf_count_t>(interleaved.size()));
        sf_close(file);
        return path;
    }

    fs::path write_doubles(const char* name, int format, int rate, int channels, const std::vector<double>& interleaved) {
        SF_INFO info = {0, rate, channels, format, 0, 0};
        const fs::path path = folder / name;
        SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
        EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
        if (file == nullptr) return path;
        // Floating-point samples are stored as given, whatever their size.
        sf_command(file, SFC_SET_CLIPPING, nullptr, SF_FALSE);
        EXPECT_EQ(sf_write_double(file, interleaved.data(), static_cast<sf_count_t>(interleaved.size())),
                  static_cast<sf_count_t>(interleaved.size()));
        sf_close(file);
        return path;
    }

    // This holds all of read_audio_file's outputs, with ok set to its return value.
    struct Read {
        bool ok;
        Samples samples;
        quellmark_tools::AudioSource source;
        std::string error;
    };

    static Read read(const fs::path& path, std::int32_t channel = 0) {
        Read result = {};
        result.ok = quellmark_tools::read_audio_file(path.c_str(), path.filename().c_str(), channel, NO_LIMIT, nullptr,
                                                     nullptr, result.samples, result.source, result.error);
        return result;
    }

    fs::path folder;
};

// This is a linear congruential generator that keeps the high 16 bits. The first two samples are
// forced to the extremes so that both ends of the 16-bit range are always covered.
Samples varied_shorts(std::size_t count, std::uint32_t seed) {
    Samples samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        seed = seed * 1664525u + 1013904223u;
        samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(seed >> 16));
    }
    samples[0] = -32768;
    samples[1] = 32767;
    return samples;
}

// Input that is already 16-bit mono at 32 kHz needs no conversion, so the samples must match
// exactly in each container.
TEST_F(AudioFile, SixteenBitMonoAt32kHzComesBackSampleForSampleInEveryContainer) {
    const Samples samples = varied_shorts(1000, 3);
    const struct {
        const char* name;
        int format;
    } containers[] = {
        {"in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {"in.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
    };
    for (const auto& container : containers) {
        SCOPED_TRACE(container.name);
        const Read got = read(write_shorts(container.name, container.format, 32000, 1, samples));
        ASSERT_TRUE(got.ok) << got.error;
        EXPECT_EQ(got.samples, samples);
        EXPECT_EQ(got.source.sample_rate, 32000);
        EXPECT_EQ(got.source.channels, 1);
        EXPECT_EQ(got.source.frames, 1000);
    }
}

TEST_F(AudioFile, ChannelsAreMixedToTheirMeanOrTakenOneAlone) {
    const Samples left = varied_shorts(700, 11);
    const Samples right = varied_shorts(700, 12);
    Samples interleaved;
    for (std::size_t i = 0; i < left.size(); ++i) {
        interleaved.push_back(left[i]);
        interleaved.push_back(right[i]);
    }
    const fs::path path = write_shorts("stereo.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 32000, 2, interleaved);

    Samples mean(left.size());
    for (std::size_t i = 0; i < left.size(); ++i) {
        // For example, 3 and 4 give 7, which becomes 4. Likewise -3 and -4 give -7, which becomes
        // -4.
        const int sum = left[i] + right[i];  // an odd sum is a half: rounded away from zero
        mean[i] = static_cast<std::int16_t>(sum >= 0 ? (sum + 1) / 2 : (sum - 1) / 2);
    }
    // Channel 0 asks for the mix, and channels 1 and 2 select left and right alone.
    const Read mixed = read(path, 0);
    ASSERT_TRUE(mixed.ok) << mixed.error;
    EXPECT_EQ(mixed.samples, mean);
    EXPECT_EQ(read(path, 1).samples, left);
    EXPECT_EQ(read(path, 2).samples, right);

    const Read third = read(path, 3);
    EXPECT_FALSE(third.ok);
    // The message names the file by the second argument, which here is only the file name and not
    // the folder.
    EXPECT_EQ(third.error, "stereo.wav has 2 channels: there is no channel 3");
}

// Floating-point samples: scaled by 32768, rounded to nearest with halves away from
// zero, clipped to 16 bits; a NaN or an infinity is silence.
TEST_F(AudioFile, FloatingPointSamplesAreRoundedAndClipped) {
    // Traced cases: -2.5 rounds away from zero to -3. 1.0 scales to 32768 and is clipped to 32767.
    // -1.5 scales to -49152 and is clipped to -32768.
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        std::int16_t expected;
    } cases[] = {
        {0.0, 0},
        {0.5 / 32768, 1},
        {-0.5 / 32768, -1},
        {1.5 / 32768, 2},
        {-2.5 / 32768, -3},
        {100.49 / 32768, 100},
        {-100.51 / 32768, -101},
        {32766.5 / 32768, 32767},
        {32767.4 / 32768, 32767},
        {1.0, 32767},
        {7.0, 32767},
        {-1.0, -32768},
        {-1.5, -32768},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {inf, 0},
        {-inf, 0},
    };
    std::vector<double> values;
    Samples expected;
    for (const auto& c : cases) {
        values.push_back(c.value);
        expected.push_back(c.expected);
    }
    // The same values go through both 32-bit and 64-bit float files, and both must give identical
    // samples.
    for (const int subtype : {SF_FORMAT_FLOAT, SF_FORMAT_DOUBLE}) {
        SCOPED_TRACE(subtype == SF_FORMAT_FLOAT ? "32-bit float" : "64-bit float");
        const Read got = read(write_doubles("float.wav", SF_FORMAT_WAV | subtype, 32000, 1, values));
        ASSERT_TRUE(got.ok) << got.error;
        EXPECT_EQ(got.samples, expected);
    }
}

// Other rates are converted to 32 kHz: the length scales with the rates, and a tone comes
// out as the same tone sampled at 32 kHz, in time with the input.
TEST_F(AudioFile, OtherRatesBecomeTheSameToneAt32kHz) {
    constexpr double FREQUENCY = 1000.0;
    constexpr double AMPLITUDE = 0.5;
    for (const int rate : {8000, 22050, 44100, 48000, 96000}) {
        SCOPED_TRACE(std::to_string(rate) + " Hz");
        // For example, 22050 × 3 / 2 = 33075 input frames. Since 1.5 s at 32 kHz is always 48000
        // samples, every rate must come back at that length.
        const int frames = rate * 3 / 2;  // 1.5 s
        std::vector<double> tone(static_cast<std::size_t>(frames));
        for (int i = 0; i < frames; ++i) tone[static_cast<std::size_t>(i)] = AMPLITUDE * std::sin(2 * PI * FREQUENCY * i / rate);
        const Read got = read(write_doubles("tone.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, rate, 1, tone));
        ASSERT_TRUE(got.ok) << got.error;
        // The source reports the file's own rate, not the converted one.
        EXPECT_EQ(got.source.sample_rate, rate);
        ASSERT_EQ(got.samples.size(), 48000u);

        // Away from the ends, where the filter sees the tone start and stop.
        double worst = 0.0;
        // The first and last 1000 output samples, about 31 ms at each end, are excluded.
        for (std::size_t i = 1000; i + 1000 < got.samples.size(); ++i) {
            // The ideal tone is evaluated at the same instant, i / 32000 s. Any delay in the
            // conversion would therefore show up as error here.
            const double ideal = 32768.0 * AMPLITUDE * std::sin(2 * PI * FREQUENCY * static_cast<double>(i) / 32000.0);
            worst = std::max(worst, std::fabs(got.samples[i] - ideal));
        }
        // Every compared sample must lie within two 16-bit steps of the ideal tone.
        EXPECT_LT(worst, 2.0);
    }
}

}  // namespace
