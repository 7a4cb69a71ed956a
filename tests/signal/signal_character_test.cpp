// The character of the signal: level, peaks, zeros, course in time and spectrum, measured
// on the image itself. Frame levels are in dB relative to full scale (32768).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "data/test_signal.h"

namespace {

constexpr std::uint32_t FRAME_SAMPLES = 640;
constexpr std::uint32_t CLIP_COPIES = 22;
constexpr int SPECTRUM_BINS = FRAME_SAMPLES / 2 + 1;  // 0 to 16 kHz
constexpr double BIN_HZ = 50.0;

std::uint32_t clip_samples() { return test_signal_samples() / CLIP_COPIES; }

double level_dbfs(const std::int16_t* samples, std::uint32_t count) {
    double energy = 0;
    for (std::uint32_t n = 0; n < count; ++n) energy += static_cast<double>(samples[n]) * samples[n];
    return 10 * std::log10(energy / count / (32768.0 * 32768.0) + 1e-30);
}

// Level of frame `frame` of the first copy, which starts on a frame boundary.
double clip_frame_level(std::uint32_t frame) { return level_dbfs(test_signal() + frame * FRAME_SAMPLES, FRAME_SAMPLES); }

struct Spectrum {
    double power[SPECTRUM_BINS];
};

// Adds the power spectrum of one Hann-windowed frame (a plain DFT; the window keeps a
// strong line from leaking into distant bands).
void add_frame_spectrum(const std::int16_t* frame, Spectrum& spectrum) {
    static double cosine[FRAME_SAMPLES];
    static double sine[FRAME_SAMPLES];
    static double window[FRAME_SAMPLES];
    if (window[1] == 0) {
        for (std::uint32_t n = 0; n < FRAME_SAMPLES; ++n) {
            const double angle = 2 * std::numbers::pi * n / FRAME_SAMPLES;
            cosine[n] = std::cos(angle);
            sine[n] = std::sin(angle);
            window[n] = 0.5 - 0.5 * std::cos(angle);
        }
    }
    double windowed[FRAME_SAMPLES];
    for (std::uint32_t n = 0; n < FRAME_SAMPLES; ++n) windowed[n] = frame[n] * window[n];
    for (int bin = 0; bin < SPECTRUM_BINS; ++bin) {
        double real = 0;
        double imaginary = 0;
        std::uint32_t index = 0;
        for (std::uint32_t n = 0; n < FRAME_SAMPLES; ++n) {
            real += windowed[n] * cosine[index];
            imaginary -= windowed[n] * sine[index];
            index += static_cast<std::uint32_t>(bin);
            if (index >= FRAME_SAMPLES) index -= FRAME_SAMPLES;
        }
        spectrum.power[bin] += real * real + imaginary * imaginary;
    }
}

// Percentage of the spectrum's power in [low_hz, high_hz).
double band_share(const Spectrum& spectrum, double low_hz, double high_hz) {
    double total = 0;
    double band = 0;
    for (int bin = 0; bin < SPECTRUM_BINS; ++bin) {
        total += spectrum.power[bin];
        const double hz = bin * BIN_HZ;
        if (hz >= low_hz && hz < high_hz) band += spectrum.power[bin];
    }
    return 100 * band / total;
}

// Frequencies of the spectral lines: bins that top their neighbours within 300 Hz and
// come within 20 dB of the strongest bin (the room noise stays 30 dB below it).
std::vector<double> spectral_lines(const Spectrum& spectrum) {
    const double strongest = *std::max_element(spectrum.power, spectrum.power + SPECTRUM_BINS);
    std::vector<double> lines;
    for (int bin = 0; bin < SPECTRUM_BINS; ++bin) {
        if (spectrum.power[bin] < strongest * 1e-2) continue;
        bool top = true;
        for (int other = std::max(0, bin - 6); other <= std::min(SPECTRUM_BINS - 1, bin + 6); ++other)
            top = top && spectrum.power[other] <= spectrum.power[bin];
        if (top) lines.push_back(bin * BIN_HZ);
    }
    return lines;
}

Spectrum clip_frame_spectrum(std::uint32_t frame) {
    Spectrum spectrum{};
    add_frame_spectrum(test_signal() + frame * FRAME_SAMPLES, spectrum);
    return spectrum;
}

// The whole signal repeats every two copies (321 frames, both frame alignments of the
// clip), so the mean spectrum of those frames is the mean spectrum of the signal.
const Spectrum& signal_spectrum() {
    static Spectrum spectrum{};
    static bool measured = false;
    if (!measured) {
        for (std::uint32_t frame = 0; frame < 2 * clip_samples() / FRAME_SAMPLES; ++frame)
            add_frame_spectrum(test_signal() + frame * FRAME_SAMPLES, spectrum);
        measured = true;
    }
    return spectrum;
}

TEST(SignalLevel, RmsPeaksAndMeanAreThoseOfTheClip) {
    const std::int16_t* signal = test_signal();
    const std::uint32_t count = test_signal_samples();
    double sum = 0;
    for (std::uint32_t n = 0; n < count; ++n) sum += signal[n];
    EXPECT_NEAR(level_dbfs(signal, count), -25.3, 0.5);
    EXPECT_EQ(*std::max_element(signal, signal + count), 19758);
    EXPECT_EQ(*std::min_element(signal, signal + count), -18034);
    EXPECT_NEAR(sum / count, -12, 1);
}

TEST(SignalLevel, AboutFourSamplesInAThousandAreZeroButNoFrameIsSilent) {
    const std::int16_t* signal = test_signal();
    const std::uint32_t count = test_signal_samples();
    const auto zeros = std::count(signal, signal + count, std::int16_t{0});
    EXPECT_GT(100.0 * zeros / count, 0.3);
    EXPECT_LT(100.0 * zeros / count, 0.5);
    for (std::uint32_t frame = 0; frame < count / FRAME_SAMPLES; ++frame) {
        const std::int16_t* first = signal + frame * FRAME_SAMPLES;
        EXPECT_TRUE(std::any_of(first, first + FRAME_SAMPLES, [](std::int16_t s) { return s != 0; }))
            << "frame " << frame;
    }
}

TEST(SignalLevel, EachCopyStartsWithOneZeroAndEndsWithTenMillisecondsOfZeros) {
    const std::uint32_t clip = clip_samples();
    const std::uint32_t trailing = TEST_SIGNAL_RATE / 100;
    for (std::uint32_t copy = 0; copy < CLIP_COPIES; ++copy) {
        const std::int16_t* first = test_signal() + copy * clip;
        EXPECT_EQ(first[0], 0) << "copy " << copy;
        EXPECT_NE(first[1], 0) << "copy " << copy;
        EXPECT_TRUE(std::all_of(first + clip - trailing, first + clip, [](std::int16_t s) { return s == 0; }))
            << "copy " << copy;
        EXPECT_NE(first[clip - trailing - 1], 0) << "copy " << copy;
    }
}

TEST(SignalCourse, QuietNoiseWithOneLoudFrameThenASteadyPassageThenAQuieterTail) {
    const std::uint32_t clip_frames = clip_samples() / FRAME_SAMPLES;  // 160 whole frames
    std::vector<double> levels;
    for (std::uint32_t frame = 0; frame < clip_frames; ++frame) levels.push_back(clip_frame_level(frame));

    // The first 0.3 s: noise near -45 dB, and the knock's frame is the loudest of all.
    std::vector<double> opening(levels.begin(), levels.begin() + 15);
    const auto loudest = std::max_element(levels.begin(), levels.end());
    EXPECT_LT(loudest - levels.begin(), 15);
    EXPECT_NEAR(*loudest, -14, 1.5);
    std::nth_element(opening.begin(), opening.begin() + 7, opening.end());
    EXPECT_NEAR(opening[7], -45, 3);

    // The steady passage, 0.32 s to 3.1 s.
    for (std::uint32_t frame = 16; frame < 155; ++frame) {
        EXPECT_GE(levels[frame], -29.0) << "frame " << frame;
        EXPECT_LE(levels[frame], -21.0) << "frame " << frame;
    }
    // The last 0.1 s of sound, near -30 dB.
    for (std::uint32_t frame = 156; frame < clip_frames; ++frame) EXPECT_NEAR(levels[frame], -30.5, 2.5) << "frame " << frame;
}

TEST(SignalCourse, NearlyNineFramesInTenLieBetweenMinus30AndMinus20Decibels) {
    const std::uint32_t frames = test_signal_samples() / FRAME_SAMPLES;
    std::uint32_t below = 0;
    std::uint32_t above = 0;
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        const double level = level_dbfs(test_signal() + frame * FRAME_SAMPLES, FRAME_SAMPLES);
        below += level < -30;
        above += level > -20;
    }
    EXPECT_NEAR(100.0 * below / frames, 12, 3);
    EXPECT_LT(100.0 * above / frames, 1.0);
    EXPECT_NEAR(100.0 * (frames - below - above) / frames, 88, 3);
}

TEST(SignalSpectrum, PowerFillsTheBandUpTo14KilohertzAndLittleLiesAbove) {
    const Spectrum& spectrum = signal_spectrum();
    EXPECT_NEAR(band_share(spectrum, 0, 300), 8, 2);
    EXPECT_NEAR(band_share(spectrum, 4000, 7000), 27, 3);
    EXPECT_NEAR(band_share(spectrum, 10000, 14000), 18, 3);
    const double top = band_share(spectrum, 14000, 16001);
    EXPECT_GT(top, 0.03);
    EXPECT_LT(top, 0.3);
}

TEST(SignalSpectrum, SteadyPassageHasLinesAbout1KilohertzApartUnderAnEdgeClimbingTo14Kilohertz) {
    struct Moment {
        std::uint32_t frame;
        double top_line_low_hz;
        double top_line_high_hz;
    };
    const Moment moments[] = {
        {20, 9500, 10800},    // 0.4 s: the edge near 10 kHz
        {80, 10500, 12500},   // 1.6 s: climbing
        {150, 12800, 14000},  // 3.0 s: near 14 kHz
    };
    for (const Moment& moment : moments) {
        const std::vector<double> lines = spectral_lines(clip_frame_spectrum(moment.frame));
        ASSERT_GE(lines.size(), 8u) << "frame " << moment.frame;
        for (std::size_t k = 1; k < lines.size(); ++k) EXPECT_NEAR(lines[k] - lines[k - 1], 1000, 100) << "frame " << moment.frame;
        EXPECT_GE(lines.back(), moment.top_line_low_hz) << "frame " << moment.frame;
        EXPECT_LT(lines.back(), moment.top_line_high_hz) << "frame " << moment.frame;
    }
}

TEST(SignalSpectrum, TheLastTenthOfASecondLiesMostlyBetween7And14Kilohertz) {
    Spectrum tail{};
    for (std::uint32_t frame = 155; frame < 160; ++frame) add_frame_spectrum(test_signal() + frame * FRAME_SAMPLES, tail);
    EXPECT_GT(band_share(tail, 7000, 14000), 80);
}

}  // namespace
