// Windowing and folding of the previous and current frame, with the folded frame's
// measured peak and magnitude sum.
#include <gtest/gtest.h>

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

Folded fold(const Frame& h, const Frame& x) {
    Folded out{Frame(640), {}};
    out.magnitudes = window_and_fold_measured(h.data(), x.data(), out.v.data());
    return out;
}

Frame filled(const std::function<Fix16(int)>& sample) {
    Frame frame(640);
    for (int i = 0; i < 640; ++i) frame[i] = sample(i);
    return frame;
}

const Frame silence(640, 0);

// Every folded value as the operators give it, and the frame's peak and magnitude sum as
// the normalization defines them (abs_s), for frames that reach the extremes: full scale
// against silence, the alternating full scale that gives the largest folded magnitude,
// single samples on both sides of each frame's middle, and noise.
TEST(WindowAndFold, FoldsAndMeasuresAsTheOperatorsDo) {
    const auto noise = [](std::uint32_t seed) {
        return filled([state = seed](int) mutable {
            state = state * 1664525u + 1013904223u;
            return static_cast<Fix16>(static_cast<int>(state >> 16) - 32768);
        });
    };
    const auto alternating = filled([](int i) { return i % 2 == 0 ? Fix16{32767} : Fix16{-32768}; });
    const auto single = [](int n, Fix16 value) {
        Frame frame(640, 0);
        frame[n] = value;
        return frame;
    };
    const struct {
        const char* what;
        Frame h, x;
        Fix32 peak;  // where known by hand
    } cases[] = {
        {"silence", silence, silence, 0},
        {"full scale after silence", silence, Frame(640, 32767), 18316},
        {"-32768 after silence", silence, Frame(640, -32768), 18317},
        {"alternating full scale", alternating, alternating, 25872},
        {"full scale history, silent frame", Frame(640, -32768), silence, -1},
        {"one history sample before the middle", single(319, 32767), silence, -1},
        {"one history sample after the middle", single(320, -32768), silence, -1},
        {"one sample at the frame's end", silence, single(639, 32767), -1},
        {"noise", noise(1), noise(2), -1},
    };
    for (const auto& c : cases) {
        saturation_flag = 0;
        const Folded out = fold(c.h, c.x);
        EXPECT_EQ(saturation_flag, 0) << c.what;
        for (int i = 0; i < 640; ++i) ASSERT_EQ(out.v[i], reference::folded_value(c.h.data(), c.x.data(), i)) << c.what << ", " << i;
        EXPECT_EQ(out.magnitudes.max_magnitude, reference::largest_abs_s(out.v.data())) << c.what;
        EXPECT_EQ(out.magnitudes.magnitude_sum, reference::abs_s_sum(out.v.data())) << c.what;
        if (c.peak >= 0) {
            EXPECT_EQ(out.magnitudes.max_magnitude, c.peak) << c.what;
        }
    }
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
        Frame h(640, 0);
        h[n] = 32767;
        const Folded out = fold(h, silence);
        const int target = n < 320 ? 319 - n : n - 320;
        const Fix16 expected = round(L_mult(analysis_window[n], 32767));
        for (int i = 0; i < 640; ++i) ASSERT_EQ(out.v[i], i == target ? expected : 0) << "n=" << n << " i=" << i;
        EXPECT_EQ(out.magnitudes.max_magnitude, expected) << n;
        EXPECT_EQ(out.magnitudes.magnitude_sum, expected) << n;
    }
}

}  // namespace
