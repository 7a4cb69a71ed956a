// Choice and application of the normalization shift.
#include <gtest/gtest.h>

#include <vector>

#include "encoder/encoder.h"

namespace {

using namespace QUELLMARK_BUILD;

struct ShiftCase {
    const char* what;
    int count;        // leading values of the given magnitude, the rest zero
    Fix16 magnitude;
    Fix16 expected;
};

TEST(NormShift, FollowsThePeakAndStepsDownForFramesLoudThroughout) {
    const ShiftCase cases[] = {
        {"all zero", 0, 0, 9},
        {"single 1", 1, 1, 9},
        {"single -1", 1, -1, 9},
        {"peak 53", 1, 53, 9},
        {"peak 54", 1, 54, 8},
        {"peak 436", 1, 436, 6},
        {"peak 437", 1, 437, 5},
        {"peak 13999", 1, 13999, 1},
        {"peak 14000", 1, 14000, 0},
        {"peak 32767", 1, 32767, 0},
        {"peak -32768", 1, -32768, 0},
        {"640 of 20000", 640, 20000, -1},
        {"640 of 300", 640, 300, 5},
        {"128 of 300: mean exactly peak/128", 128, 300, 6},
        {"129 of 300", 129, 300, 5},
    };
    for (const ShiftCase& c : cases) {
        Fix16 v[640] = {};
        for (int i = 0; i < c.count; ++i) v[i] = c.magnitude;
        saturation_flag = 0;
        EXPECT_EQ(choose_norm_shift(v), c.expected) << c.what;
        EXPECT_EQ(saturation_flag, 0) << c.what;
    }
}

TEST(NormShift, ApplyScalesEveryValueAndRoundsHalvingDown) {
    Fix16 v[640] = {};
    v[0] = 1;
    v[1] = -1;
    v[2] = 53;
    apply_norm_shift(v, 9);
    EXPECT_EQ(v[0], 512);
    EXPECT_EQ(v[1], -512);
    EXPECT_EQ(v[2], 27136);

    Fix16 w[640] = {};
    w[0] = -3;
    w[1] = -1;
    w[2] = 3;
    w[3] = 20000;
    apply_norm_shift(w, -1);
    EXPECT_EQ(w[0], -2);
    EXPECT_EQ(w[1], -1);
    EXPECT_EQ(w[2], 1);
    EXPECT_EQ(w[3], 10000);
}

// The plain path takes a frame whose shifted peak still fits 16 bits; one more and the
// operator decides value by value. Both sides of that edge, and peaks that saturate
// (frames never get such a shift; the stage still behaves as the operator does).
TEST(NormShift, ApplyEqualsTheOperatorOnBothSidesOfTheLargestFittingPeak) {
    const struct {
        Fix16 shift;
        Fix16 peak;
    } cases[] = {
        {1, 16383}, {1, 16384}, {1, -16384}, {1, -16385}, {1, 20000}, {9, 63}, {9, 64}, {9, -64}, {9, -65},
        {15, 1}, {15, -1}, {15, 2}, {0, 32767}, {0, -32768}, {-1, -32768}, {-1, 32767},
    };
    for (const auto& c : cases) {
        Fix16 v[640] = {};
        v[0] = c.peak;
        v[1] = static_cast<Fix16>(-c.peak / 2);
        v[639] = 1;
        Fix16 expected[640];
        saturation_flag = 0;
        for (int k = 0; k < 640; ++k) expected[k] = shl(v[k], c.shift);
        const int expected_flag = saturation_flag;
        saturation_flag = 0;
        apply_norm_shift(v, c.shift);
        EXPECT_EQ(std::vector<Fix16>(v, v + 640), std::vector<Fix16>(expected, expected + 640))
            << "shift " << c.shift << ", peak " << c.peak;
        EXPECT_EQ(saturation_flag, expected_flag) << "shift " << c.shift << ", peak " << c.peak;
    }
}

}  // namespace
