// How the signal sits in the program image: its size, its alignment and its contents.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "data/test_signal.h"

namespace {

constexpr std::uint32_t FRAME_SAMPLES = 640;
constexpr std::uint32_t CLIP_COPIES = 22;

// Samples are rebuilt from little-endian byte pairs, and a trailing odd byte is dropped. If the
// file cannot be opened, the vector comes back empty, and the size assertion below then fails and
// names the path.
std::vector<std::int16_t> read_committed_clip() {
    std::vector<std::int16_t> samples;
    std::FILE* in = std::fopen(QUELLMARK_TEST_CLIP_PATH, "rb");
    if (in == nullptr) return samples;
    int low = 0;
    int high = 0;
    while ((low = std::fgetc(in)) != EOF && (high = std::fgetc(in)) != EOF)
        samples.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8))));
    std::fclose(in);
    return samples;
}

// The integer division truncates the seconds. The image also holds 22 clips of 2259840 / 22 =
// 102720 samples each, which is 160.5 frames per clip.
TEST(SignalImage, CountFromTheStoredSizeIs3531WholeFramesPrintedAs70Seconds) {
    const std::uint32_t count = test_signal_samples();
    EXPECT_EQ(count, 2259840u);
    EXPECT_EQ(count % FRAME_SAMPLES, 0u);
    EXPECT_EQ(count / FRAME_SAMPLES, 3531u);
    EXPECT_EQ(count / TEST_SIGNAL_RATE, 70u);
}

// The start address of the samples must be a multiple of 16 bytes.
TEST(SignalImage, StartsOnA16ByteBoundary) {
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(test_signal()) % 16, 0u);
}

TEST(SignalImage, Holds22BackToBackCopiesOfTheCommittedClip) {
    const std::vector<std::int16_t> clip = read_committed_clip();
    ASSERT_EQ(clip.size() * CLIP_COPIES, test_signal_samples()) << "reading " << QUELLMARK_TEST_CLIP_PATH;
    const std::int16_t* signal = test_signal();
    for (std::uint32_t copy = 0; copy < CLIP_COPIES; ++copy) {
        std::uint32_t differing = 0;
        // Mismatches are counted per copy, so a failure reports how many samples differ and in
        // which copy, instead of stopping at the first one.
        for (std::size_t n = 0; n < clip.size(); ++n) differing += signal[copy * clip.size() + n] != clip[n];
        EXPECT_EQ(differing, 0u) << "copy " << copy;
    }
}

}  // namespace
