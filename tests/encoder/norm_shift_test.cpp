// The normalization shift: its choice from the frame's measured magnitudes, and its
// application, deferred to the transform.
#include <gtest/gtest.h>

#include <vector>

#include "encoder/encoder.h"
#include "encoder/operator_reference.h"

namespace {

using namespace QUELLMARK_BUILD;

using Frame = std::vector<Fix16>;

// The magnitudes as the fold measures them (window_and_fold).
FrameMagnitudes magnitudes_of(const Frame& v) { return {reference::largest_abs_s(v.data()), reference::abs_s_sum(v.data())}; }

Fix16 shift_of(const Frame& v) { return normalize_measured_frame(v.data(), magnitudes_of(v)); }

// count leading values of the given magnitude, the rest zero.
Frame frame_of(int count, Fix16 magnitude) {
    Frame v(640, 0);
    for (int i = 0; i < count; ++i) v[i] = magnitude;
    return v;
}

struct ShiftCase {
    const char* what;
    int count;
    Fix16 magnitude;
    Fix16 expected;
};

const ShiftCase shift_cases[] = {
    {"all zero", 0, 0, 9},
    {"single 1", 1, 1, 9},
    {"single -1", 1, -1, 9},
    {"peak 53", 1, 53, 9},
    {"peak 54", 1, 54, 8},
    {"peak 436", 1, 436, 6},
    {"peak 437", 1, 437, 5},
    {"peak 13999", 1, 13999, 1},
    {"peak 14000", 1, 14000, 0},
    {"peak 25872", 1, 25872, 0},
    {"peak -25872", 1, -25872, 0},
    {"640 of 20000", 640, 20000, -1},
    {"640 of -20001: halved, rounding down", 640, -20001, -1},
    {"640 of 300", 640, 300, 5},
    {"128 of 300: mean exactly peak/128", 128, 300, 6},
    {"129 of 300", 129, 300, 5},
};

TEST(NormShift, FollowsThePeakAndStepsDownForFramesLoudThroughout) {
    for (const ShiftCase& c : shift_cases) {
        const Frame v = frame_of(c.count, c.magnitude);
        saturation_flag = 0;
        EXPECT_EQ(shift_of(v), c.expected) << c.what;
        EXPECT_EQ(saturation_flag, 0) << c.what;
    }
}

// The shift is left to the transform, which may only be handed shifts that cannot
// saturate: every peak keeps within 16 bits. A frame's mean only lowers its shift, so
// frames of one nonzero value cover every peak.
TEST(NormShift, NoChosenShiftTakesThePeakOutOf16Bits) {
    Frame v(640, 0);
    for (int peak = 0; peak <= 32767; ++peak) {
        v[17] = static_cast<Fix16>(peak);
        const Fix16 shift = normalize_measured_frame(v.data(), {peak, peak});
        ASSERT_GE(shift, SMALLEST_NORM_SHIFT) << peak;
        ASSERT_LE(shift, LARGEST_NORM_SHIFT) << peak;
        if (shift > 0) {
            ASSERT_LE(peak << shift, 32767) << peak;
        }
    }
}

// The frame itself is left as it is; the transform of it scaled by its shift equals the
// operators' transform of the frame shifted value by value (shl: a left shift, or a
// halving that rounds towards minus infinity).
TEST(NormShift, TheTransformAppliesTheDeferredShiftAsTheOperatorWould) {
    for (const ShiftCase& c : shift_cases) {
        Frame v = frame_of(c.count, c.magnitude);
        const Frame folded = v;
        const Fix16 shift = shift_of(v);
        EXPECT_EQ(v, folded) << c.what;

        Frame shifted(640);
        for (int i = 0; i < 640; ++i) shifted[i] = shl(v[i], shift);
        Frame expected(640);
        reference::dct_iv_640(shifted.data(), 0, expected.data());
        Frame coefs(640);
        dct_iv_640_scaled(v.data(), shift, coefs.data());
        EXPECT_EQ(coefs, expected) << c.what << ", shift " << shift;
    }
}

}  // namespace
