// Windowing and folding of the previous and current frame.
#include <gtest/gtest.h>

#include "encoder/encoder.h"
#include "encoder/tables.h"

namespace {

using namespace QUELLMARK_BUILD;

TEST(WindowAndFold, SilentHistoryAndFullScaleFrameGiveTheFallingWindowDifference) {
    Fix16 h[640] = {};
    Fix16 x[640];
    Fix16 v[640];
    for (Fix16& s : x) s = 32767;
    window_and_fold(h, x, v);
    for (int i = 0; i < 320; ++i) ASSERT_EQ(v[i], 0) << i;
    EXPECT_EQ(v[320], 18316);
    EXPECT_EQ(v[321], 18273);
    EXPECT_EQ(v[639], 31);

    for (Fix16& s : x) s = -32768;
    window_and_fold(h, x, v);
    EXPECT_EQ(v[320], -18317);
    EXPECT_EQ(v[639], -31);
}

TEST(WindowAndFold, AlternatingFullScaleReachesTheLargestMagnitudeWithoutSaturating) {
    Fix16 h[640];
    Fix16 x[640];
    Fix16 v[640];
    for (int i = 0; i < 640; ++i) h[i] = x[i] = (i % 2 == 0) ? Fix16{32767} : Fix16{-32768};
    saturation_flag = 0;
    window_and_fold(h, x, v);
    int largest = 0;
    for (const Fix16 s : v) largest = std::max(largest, std::abs(int{s}));
    EXPECT_EQ(largest, 25872);
    EXPECT_EQ(saturation_flag, 0);
}

TEST(WindowAndFold, OneHistorySampleLandsInExactlyOneFoldedValue) {
    for (const int n : {0, 1, 200, 319, 320, 321, 500, 639}) {
        Fix16 h[640] = {};
        const Fix16 x[640] = {};
        Fix16 v[640];
        h[n] = 32767;
        window_and_fold(h, x, v);
        const int target = n < 320 ? 319 - n : n - 320;
        const Fix16 expected = round(L_mult(analysis_window[n], 32767));
        for (int i = 0; i < 640; ++i) ASSERT_EQ(v[i], i == target ? expected : 0) << "n=" << n << " i=" << i;
    }
}

}  // namespace
