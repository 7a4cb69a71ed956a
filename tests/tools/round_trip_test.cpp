// The encoder judged by what comes back: signals made here are coded by the native
// encoder, decoded by the tools' decoder, and measured against what went in. The
// digest, the model and the checked builds compare the encoder with descriptions of the
// same algorithm; these tests ask whether its frames are good audio, so that a fault
// the model shares would still show.
//
// Levels are in dB relative to the input. A sine's dBFS is that of its peak (0 dBFS is a
// full-scale sine). The signal-to-noise ratio of a tone counts what is not the input at
// the output's level (the level is checked on its own); the segmental one is plain.
// Each test prints its figures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "encoder/encoder.h"
#include "tools/decoder.h"
#include "tools/frame_stream.h"

namespace {

constexpr double RATE = 32000.0;
constexpr double PI = 3.14159265358979323846;
constexpr int FRAME = 640;

using Samples = std::vector<std::int16_t>;

void collect_frame(const std::uint8_t* frame_bytes, void* context) {
    auto& frames = *static_cast<std::vector<std::uint8_t>*>(context);
    frames.insert(frames.end(), frame_bytes, frame_bytes + quellmark_tools::FRAME_BYTES);
}

Samples round_trip(const Samples& input, bool keep_delay = false) {
    std::vector<std::uint8_t> frames;
    quellmark_native::encode_frames(input.data(), static_cast<std::int32_t>(input.size()), collect_frame, &frames);
    const quellmark_tools::FrameStream stream = quellmark_tools::classify_frame_stream(frames.data(), frames.size());
    const quellmark_tools::DecodedAudio audio =
        quellmark_tools::decode_stream(frames.data(), stream, {false, keep_delay});
    EXPECT_EQ(audio.concealed, 0u);
    EXPECT_EQ(audio.clipped, 0u);
    return audio.samples;
}

Samples sine(double hz, double dbfs, int frames) {
    const double amplitude = 32767.0 * std::pow(10.0, dbfs / 20.0);
    Samples samples(static_cast<std::size_t>(frames) * FRAME);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<std::int16_t>(std::lround(amplitude * std::sin(2 * PI * hz * static_cast<double>(i) / RATE)));
    }
    return samples;
}

// Two seconds of something like a voice: a glottal source gliding in pitch (110 Hz +-
// 40 Hz, with vibrato) through four formants that move from vowel to vowel, in
// syllables of 250 ms with a pause after every third, hiss around 6.5 kHz at some onsets
// (a fricative), and a faint noise floor under it all. Peak 16000 (-6 dBFS).
Samples speech_like() {
    struct Vowel {
        double formant[4];
    };
    const Vowel vowels[] = {{{700, 1220, 2600, 3500}}, {{270, 2290, 3010, 3900}},
                            {{300, 870, 2240, 3300}},  {{530, 1840, 2480, 3500}}};
    const double bandwidth[4] = {80, 100, 140, 200};
    constexpr double SYLLABLE = 0.25;
    const int count = 100 * FRAME;
    std::vector<double> values(count);
    std::vector<double> phase(64, 0.0);
    std::uint32_t state = 5;
    // The hiss: white noise through a band-pass resonator at 6.5 kHz (Q 1.5).
    const double centre = 2 * PI * 6500.0 / RATE;
    const double alpha = std::sin(centre) / (2 * 1.5);
    const double b0 = alpha / (1 + alpha);
    const double a1 = -2 * std::cos(centre) / (1 + alpha);
    const double a2 = (1 - alpha) / (1 + alpha);
    double white_1 = 0.0, white_2 = 0.0, hiss_1 = 0.0, hiss_2 = 0.0;
    for (int i = 0; i < count; ++i) {
        const double t = i / RATE;
        const int syllable = static_cast<int>(t / SYLLABLE);
        const double within = t / SYLLABLE - syllable;
        const bool pause = syllable % 4 == 3;
        const double envelope = pause ? 0.0 : std::pow(std::sin(PI * within), 2);
        const Vowel& from = vowels[syllable % 4];
        const Vowel& to = vowels[(syllable + 1) % 4];
        const double pitch = 110.0 + 40.0 * std::sin(2 * PI * 0.7 * t) + 15.0 * std::sin(2 * PI * 5.0 * t);
        double voiced = 0.0;
        for (int h = 1; h < 64 && h * pitch < 7000.0; ++h) {
            const double f = h * pitch;
            double gain = 1.0 / h;
            for (int k = 0; k < 4; ++k) {
                const double formant = from.formant[k] + (to.formant[k] - from.formant[k]) * within * within;
                const double x = f / formant;
                const double damping = f * bandwidth[k] / (formant * formant);
                gain /= std::sqrt((1 - x * x) * (1 - x * x) + damping * damping);
            }
            phase[h] += 2 * PI * f / RATE;
            voiced += gain * std::sin(phase[h]);
        }
        state = state * 1664525u + 1013904223u;
        const double white = static_cast<double>(state >> 8) / 8388608.0 - 1.0;
        const double hiss = b0 * (white - white_2) - a1 * hiss_1 - a2 * hiss_2;
        white_2 = white_1;
        white_1 = white;
        hiss_2 = hiss_1;
        hiss_1 = hiss;
        const bool fricative = !pause && syllable % 3 == 0 && within < 0.3;
        values[i] = envelope * 300.0 * voiced + (fricative ? 1500.0 * std::sin(PI * within / 0.3) * hiss : 0.0) +
                    3.0 * white;
    }
    double peak = 0.0;
    for (const double value : values) peak = std::fmax(peak, std::fabs(value));
    Samples samples(count);
    for (int i = 0; i < count; ++i) samples[i] = static_cast<std::int16_t>(std::lround(values[i] * 16000.0 / peak));
    return samples;
}

// Measured over the steady part: the first and last frames hold the onset and the end.
struct Span {
    std::size_t begin;
    std::size_t end;
};
Span steady(const Samples& input) { return {3 * FRAME, input.size() - 3 * FRAME}; }

double energy(const Samples& samples, Span span) {
    double sum = 0.0;
    for (std::size_t i = span.begin; i < span.end; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    return sum;
}

double level_db(const Samples& input, const Samples& output, Span span) {
    return 10.0 * std::log10(energy(output, span) / energy(input, span));
}

// What the output holds besides the input scaled to the output's level, against the input.
double tone_snr_db(const Samples& input, const Samples& output, Span span) {
    double cross = 0.0;
    for (std::size_t i = span.begin; i < span.end; ++i) cross += static_cast<double>(input[i]) * output[i];
    const double gain = cross / energy(input, span);
    double noise = 0.0;
    for (std::size_t i = span.begin; i < span.end; ++i) noise += std::pow(output[i] - gain * input[i], 2);
    return 10.0 * std::log10(gain * gain * energy(input, span) / noise);
}

// The output's amplitude at one frequency against the input's peak, in dB.
double level_at_db(const Samples& output, double hz, double input_amplitude, Span span) {
    double in_phase = 0.0;
    double quadrature = 0.0;
    for (std::size_t i = span.begin; i < span.end; ++i) {
        const double angle = 2 * PI * hz * static_cast<double>(i) / RATE;
        in_phase += output[i] * std::sin(angle);
        quadrature += output[i] * std::cos(angle);
    }
    const double amplitude = 2.0 * std::hypot(in_phase, quadrature) / static_cast<double>(span.end - span.begin);
    return 20.0 * std::log10(amplitude / input_amplitude);
}

// The mean over 20 ms segments of each segment's signal-to-noise ratio, kept to -10 ..
// 35 dB as is usual; segments of the input below -50 dBFS (pauses) are skipped.
double segmental_snr_db(const Samples& input, const Samples& output, int& segments) {
    const double silence = FRAME * std::pow(32768.0 * std::pow(10.0, -50.0 / 20.0), 2);
    double sum = 0.0;
    segments = 0;
    for (std::size_t begin = 0; begin + FRAME <= input.size(); begin += FRAME) {
        const Span segment = {begin, begin + FRAME};
        const double signal = energy(input, segment);
        if (signal < silence) continue;
        double noise = 0.0;
        for (std::size_t i = begin; i < begin + FRAME; ++i) noise += std::pow(output[i] - input[i], 2);
        sum += std::fmin(35.0, std::fmax(-10.0, 10.0 * std::log10(signal / std::fmax(noise, 1e-9))));
        ++segments;
    }
    return sum / segments;
}

TEST(RoundTrip, TonesComeBackAtTheirLevel) {
    constexpr int FRAMES = 25;  // half a second
    const struct {
        double hz;
        double dbfs;
        double level_tolerance;
        double least_snr;  // 0: not checked
    } tones[] = {
        {1000, -20, 0.5, 30},  {60, -20, 0.6, 0},    {100, -20, 0.6, 0},    {250, -20, 0.6, 0},
        {440, -20, 0.6, 0},    {2000, -20, 0.6, 0},  {3150, -20, 0.6, 0},   {5000, -20, 0.6, 0},
        {7000, -20, 0.6, 0},   {9000, -20, 0.6, 0},  {11000, -20, 0.6, 0},  {12500, -20, 0.6, 0},
        {13500, -20, 0.6, 0},  {13800, -20, 0.6, 0}, {1000, -6, 0.6, 0},    {1000, -40, 0.6, 0},
    };
    std::printf("%9s %7s %9s %9s\n", "tone Hz", "dBFS", "level dB", "SNR dB");
    for (const auto& tone : tones) {
        const Samples input = sine(tone.hz, tone.dbfs, FRAMES);
        const Samples output = round_trip(input);
        ASSERT_EQ(output.size(), input.size());
        const Span span = steady(input);
        const double level = level_db(input, output, span);
        const double snr = tone_snr_db(input, output, span);
        std::printf("%9.0f %7.0f %+9.2f %9.1f\n", tone.hz, tone.dbfs, level, snr);
        EXPECT_LE(std::fabs(level), tone.level_tolerance) << tone.hz << " Hz at " << tone.dbfs << " dBFS";
        if (tone.least_snr > 0) {
            EXPECT_GE(snr, tone.least_snr) << tone.hz << " Hz at " << tone.dbfs << " dBFS";
        }
    }
}

// The coded band ends at 14 kHz (coefficients 560 to 639 are never sent).
TEST(RoundTrip, ATonePast14kHzDoesNotComeBack) {
    for (const double hz : {14500.0, 15000.0}) {
        const Samples input = sine(hz, -6, 25);
        const Samples output = round_trip(input);
        const double at_tone = level_at_db(output, hz, 32767.0 * std::pow(10.0, -6.0 / 20.0), steady(input));
        std::printf("%.0f Hz at -6 dBFS comes back at %.1f dB (all of the output: %.1f dB)\n", hz, at_tone,
                    level_db(input, output, steady(input)));
        EXPECT_LE(at_tone, -60.0) << hz << " Hz";
    }
}

// The decoded samples line up with the encoder's input exactly: one frame after the
// frame that carries them, which the decoder removes unless asked to keep it.
TEST(RoundTrip, OutputLinesUpWithTheInputAtTheEncodersDelay) {
    const Samples input = speech_like();
    const Samples aligned = round_trip(input);
    const Samples delayed = round_trip(input, true);
    ASSERT_EQ(aligned.size(), input.size());
    ASSERT_EQ(delayed.size(), input.size());

    // The lag of the largest correlation within two frames either way, over a second
    // of voice.
    auto best_lag = [&](const Samples& output) {
        int best = 0;
        double best_correlation = -1e300;
        for (int lag = -2 * FRAME; lag <= 2 * FRAME; ++lag) {
            double correlation = 0.0;
            for (std::size_t i = 2 * FRAME; i < 2 * FRAME + static_cast<std::size_t>(RATE); ++i) {
                correlation += static_cast<double>(input[i]) * output[static_cast<std::size_t>(static_cast<long>(i) + lag)];
            }
            if (correlation > best_correlation) {
                best_correlation = correlation;
                best = lag;
            }
        }
        return best;
    };
    const int aligned_lag = best_lag(aligned);
    const int delayed_lag = best_lag(delayed);
    std::printf("output against input: best lag %d samples (aligned), %d (delay kept)\n", aligned_lag, delayed_lag);
    EXPECT_EQ(aligned_lag, 0);
    EXPECT_EQ(delayed_lag, FRAME);
    // Kept, the delay shifts the same samples by one frame.
    for (std::size_t i = FRAME; i < input.size(); ++i) ASSERT_EQ(delayed[i], aligned[i - FRAME]) << i;
}

TEST(RoundTrip, SpeechLikeSignalComesBackAt15dBSegmentalSnr) {
    const Samples input = speech_like();
    const Samples output = round_trip(input);
    ASSERT_EQ(output.size(), input.size());
    int segments = 0;
    const double segmental = segmental_snr_db(input, output, segments);
    const Span all = {0, input.size()};
    std::printf("speech-like: segmental SNR %.1f dB over %d of %zu segments; overall SNR %.1f dB, level %+.2f dB\n",
                segmental, segments, input.size() / FRAME,
                10.0 * std::log10(energy(input, all) /
                                  [&] {
                                      double noise = 0.0;
                                      for (std::size_t i = 0; i < input.size(); ++i) noise += std::pow(output[i] - input[i], 2);
                                      return noise;
                                  }()),
                level_db(input, output, all));
    EXPECT_GE(segmental, 15.0);
}

}  // namespace
