// Whole frames: the frame loop, rate control and packing.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "encoder/encoder.h"
#include "encoder/tables.h"

namespace {

using namespace QUELLMARK_BUILD;

using Frames = std::vector<std::vector<std::uint8_t>>;

void collect(const std::uint8_t* frame, void* context) {
    static_cast<Frames*>(context)->emplace_back(frame, frame + FRAME_BYTES);
}

Frames encode(const std::vector<Fix16>& samples) {
    Frames frames;
    encode_frames(samples.data(), static_cast<std::int32_t>(samples.size()), collect, &frames);
    return frames;
}

std::string bit_string(const std::vector<std::uint8_t>& frame) {
    std::string bits;
    for (const std::uint8_t byte : frame) {
        for (int i = 7; i >= 0; --i) bits += ((byte >> i) & 1) ? '1' : '0';
    }
    return bits;
}

std::string bits_of(std::uint32_t value, int length) {
    std::string s;
    for (int i = length - 1; i >= 0; --i) s += ((value >> i) & 1) ? '1' : '0';
    return s;
}

TEST(Frame, SilenceGivesTheKnownFrameEveryTime) {
    // Region 0 at -6, region 1 a fall of 9 to -15, then no change; categorization 0;
    // ten 1 bits for each of regions 0 to 9, five 01 codes for each of regions 10 to 27.
    std::string expected = "00001" "01010";
    for (int r = 2; r < 28; ++r) expected += bits_of(power_diff_code_table[r][12], power_diff_len_table[r][12]);
    ASSERT_EQ(expected.size(), 70u);
    expected += "00000";
    for (int r = 0; r < 10; ++r) expected += "1111111111";
    for (int r = 10; r < 28; ++r) expected += "0101010101";
    expected += std::string(960 - expected.size(), '1');

    const Frames frames = encode(std::vector<Fix16>(640 * 3, 0));
    ASSERT_EQ(frames.size(), 3u);
    for (const auto& frame : frames) EXPECT_EQ(bit_string(frame), expected);
}

// Only whole frames are coded; a count that holds none reads nothing (not even a null
// buffer) and touches no saturation flag.
TEST(Frame, OnlyWholeFramesAreCoded) {
    const std::vector<Fix16> samples(640 * 3, 100);
    const struct {
        const Fix16* samples;
        std::int32_t count;
        std::size_t frames;
    } cases[] = {{nullptr, 0, 0},        {nullptr, -5, 0},        {samples.data(), -640, 0},
                 {samples.data(), 639, 0}, {samples.data(), 640, 1}, {samples.data(), 1279, 1},
                 {samples.data(), 1281, 2}, {samples.data(), 1920, 3}};
    for (const auto& c : cases) {
        Frames frames;
        saturation_flag = 0;
        encode_frames(c.samples, c.count, collect, &frames);
        EXPECT_EQ(frames.size(), c.frames) << c.count;
        if (c.frames == 0) {
            EXPECT_EQ(saturation_flag, 0) << c.count;
        }
    }
    saturation_flag = 0;
    encode_buffer(nullptr, 0);
    EXPECT_EQ(saturation_flag, 0);
}

// A deterministic mixture of noise, tones and loud square waves, frame by frame.
std::vector<Fix16> varied_signal(int frames, std::uint32_t seed) {
    std::vector<Fix16> samples(static_cast<std::size_t>(frames) * 640);
    std::uint32_t state = seed;
    for (int f = 0; f < frames; ++f) {
        const int kind = f % 5;
        for (int i = 0; i < 640; ++i) {
            state = state * 1664525u + 1013904223u;
            const int noise = static_cast<int>(state >> 16) - 32768;
            const int n = f * 640 + i;
            int value = 0;
            switch (kind) {
                case 0: value = noise >> (f % 12); break;
                case 1: value = ((n / (3 + f % 40)) % 2) ? 32767 : -32768; break;
                case 2: value = (noise >> 4) + ((n % 64) < 32 ? 8000 : -8000); break;
                case 3: value = 0; break;
                default: value = (i % 2) ? 32767 : -32768; break;
            }
            samples[static_cast<std::size_t>(n)] = static_cast<Fix16>(value);
        }
    }
    return samples;
}

TEST(Frame, EncodingIsDeterministicAndStartsFromSilentHistory) {
    const std::vector<Fix16> samples = varied_signal(20, 7);
    const Frames first = encode(samples);
    EXPECT_EQ(encode(samples), first);

    // The first frame of a call depends only on its own 640 samples ...
    std::vector<Fix16> alone(samples.begin(), samples.begin() + 640);
    EXPECT_EQ(encode(alone).front(), first.front());
    // ... while the same samples in the middle of a buffer are windowed against real history.
    std::vector<Fix16> later(samples.begin() + 640, samples.end());
    EXPECT_NE(encode(later).front(), first[1]);
}

// FNV-1a over all frames: a change of one bit anywhere changes the digest.
std::uint64_t digest(const Frames& frames) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const auto& frame : frames) {
        for (const std::uint8_t byte : frame) hash = (hash ^ byte) * 1099511628211ull;
    }
    return hash;
}

// Full-scale square waves of several periods, and bursts loud enough that re-basing
// scales regions down, between quiet passages.
std::vector<Fix16> loud_signal(int frames) {
    std::vector<Fix16> samples(static_cast<std::size_t>(frames) * 640);
    for (int n = 0; n < frames * 640; ++n) {
        const int f = n / 640;
        const int period = 2 + (f * 7) % 61;
        const bool high = (n / period) % 2 == 0;
        const int level = f % 3 == 2 ? 40 : 32767;
        samples[static_cast<std::size_t>(n)] = static_cast<Fix16>(high ? level : -level - (level == 32767 ? 1 : 0));
    }
    return samples;
}

TEST(Frame, DigestsOfVariedInputStayTheSame) {
    // Digests of frames checked against an independent model of the encoder; any change to
    // the encoder that alters one bit of output fails here.
    EXPECT_EQ(digest(encode(varied_signal(60, 11))), 0xbafe3156b7ae81a2ull);
    EXPECT_EQ(digest(encode(loud_signal(45))), 0xddb05f8982fe6894ull);
}

}  // namespace
