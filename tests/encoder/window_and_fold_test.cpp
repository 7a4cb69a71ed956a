// Windowing and folding of the previous and current frame, with the folded frame's
// measured peak and magnitude sum, through the frame loop's own fold step.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "encoder/encoder.h"
#include "encoder/operator_reference.h"
#include "encoder/tables.h"

namespace {

using namespace QUELLMARK_BUILD;

using Frame = std::vector<Fix16>;

struct Folded {
    Frame v;
    FrameMagnitudes magnitudes;
};

const Frame silence(640, 0);

// Folds a stream of frames step by step as the frame loop does: silence before the first
// frame, two folded frames in turn, the first starting as the fold of silence. Before
// each step the next folded frame is filled with a value no fold gives, so that a value
// the steps fail to write shows.
std::vector<Folded> fold_stream(const std::vector<Frame>& frames) {
    Frame folded[2] = {Frame(640, 0), Frame(640)};
    std::vector<Folded> out;
    const Frame* h = &silence;
    for (std::size_t f = 0; f < frames.size(); ++f) {
        Frame& v = folded[f % 2];
        Frame& next_v = folded[1 - f % 2];
        std::fill(next_v.begin(), next_v.end(), Fix16{-32768});
        const FrameMagnitudes magnitudes = window_and_fold(h->data(), frames[f].data(), v.data(), next_v.data());
        out.push_back({v, magnitudes});
        h = &frames[f];
    }
    return out;
}

Folded fold(const Frame& h, const Frame& x) { return fold_stream({h, x}).back(); }

Frame filled(const std::function<Fix16(int)>& sample) {
    Frame frame(640);
    for (int i = 0; i < 640; ++i) frame[i] = sample(i);
    return frame;
}

Frame single(int n, Fix16 value) {
    Frame frame(640, 0);
    frame[n] = value;
    return frame;
}

// Every folded value as the operators give it, and each frame's peak and magnitude sum as
// the normalization defines them (abs_s), for frames that reach the extremes: full scale
// against silence, the alternating full scale that gives the largest folded magnitude,
// single samples on both sides of each frame's middle, noise, noise of the smallest
// samples (folded values of 0 and -1), and a stream of all of these.
TEST(WindowAndFold, FoldsAndMeasuresAsTheOperatorsDo) {
    const auto noise = [](std::uint32_t seed, int shift) {
        return filled([state = seed, shift](int) mutable {
            state = state * 1664525u + 1013904223u;
            return static_cast<Fix16>((static_cast<int>(state >> 16) - 32768) >> shift);
        });
    };
    const auto alternating = filled([](int i) { return i % 2 == 0 ? Fix16{32767} : Fix16{-32768}; });
    const struct {
        const char* what;
        std::vector<Frame> frames;
        Fix32 last_peak;  // where known by hand
    } cases[] = {
        {"silence", {silence, silence}, 0},
        {"full scale after silence", {silence, Frame(640, 32767)}, 18316},
        {"-32768 after silence", {silence, Frame(640, -32768)}, 18317},
        {"alternating full scale", {alternating, alternating}, 25872},
        {"full scale history, silent frame", {Frame(640, -32768), silence}, -1},
        {"one history sample before the middle", {single(319, 32767), silence}, -1},
        {"one history sample after the middle", {single(320, -32768), silence}, -1},
        {"one sample at the frame's end", {silence, single(639, 32767)}, -1},
        {"noise", {noise(1, 0), noise(2, 0)}, -1},
        {"samples -2 to 1", {noise(3, 14), noise(4, 14)}, -1},
        {"a stream of all kinds",
         {noise(5, 0), alternating, noise(6, 14), Frame(640, -32768), single(0, -1), silence, noise(7, 3)},
         -1},
    };
    for (const auto& c : cases) {
        saturation_flag = 0;
        const std::vector<Folded> out = fold_stream(c.frames);
        EXPECT_EQ(saturation_flag, 0) << c.what;
        for (std::size_t f = 0; f < out.size(); ++f) {
            const Fix16* h = f == 0 ? silence.data() : c.frames[f - 1].data();
            const Folded& folded = out[f];
            for (int i = 0; i < 640; ++i) {
                ASSERT_EQ(folded.v[i], reference::folded_value(h, c.frames[f].data(), i))
                    << c.what << ", frame " << f << ", " << i;
            }
            EXPECT_EQ(folded.magnitudes.max_magnitude, reference::largest_abs_s(folded.v.data())) << c.what << ", " << f;
            EXPECT_EQ(folded.magnitudes.magnitude_sum, reference::abs_s_sum(folded.v.data())) << c.what << ", " << f;
        }
        if (c.last_peak >= 0) {
            EXPECT_EQ(out.back().magnitudes.max_magnitude, c.last_peak) << c.what;
        }
    }
}

// The edge of the magnitudes that the builds without cmov take from the sign of the
// rounded accumulation: W[639] = 18317, so a sample of -1 under it folds to -1, in the
// frame's own half from x[0] and in the half carried from the history from h[639].
TEST(WindowAndFold, AFoldedValueOfMinusOneMeasuresOne) {
    const Folded out = fold(single(639, -1), single(0, -1));
    Frame expected(640, 0);
    expected[319] = -1;
    expected[320] = -1;
    EXPECT_EQ(out.v, expected);
    EXPECT_EQ(out.magnitudes.max_magnitude, 1);
    EXPECT_EQ(out.magnitudes.magnitude_sum, 2);
}

TEST(WindowAndFold, SilentHistoryAndFullScaleFrameGiveTheFallingWindowDifference) {
    Folded out = fold(silence, Frame(640, 32767));
    EXPECT_EQ(Frame(out.v.begin(), out.v.begin() + 320), Frame(320, 0));
    EXPECT_EQ(out.v[320], 18316);
    EXPECT_EQ(out.v[321], 18273);
    EXPECT_EQ(out.v[639], 31);

    out = fold(silence, Frame(640, -32768));
    EXPECT_EQ(out.v[320], -18317);
    EXPECT_EQ(out.v[639], -31);
}

TEST(WindowAndFold, OneHistorySampleLandsInExactlyOneFoldedValue) {
    for (const int n : {0, 1, 200, 319, 320, 321, 500, 639}) {
        const Folded out = fold(single(n, 32767), silence);
        const int target = n < 320 ? 319 - n : n - 320;
        const Fix16 expected = round(L_mult(analysis_window[n], 32767));
        for (int i = 0; i < 640; ++i) ASSERT_EQ(out.v[i], i == target ? expected : 0) << "n=" << n << " i=" << i;
        EXPECT_EQ(out.magnitudes.max_magnitude, expected) << n;
        EXPECT_EQ(out.magnitudes.magnitude_sum, expected) << n;
    }
}

}  // namespace
