// The checked build really checks: the configuration says whether the encoder builds must
// be checked (the checked preset), and there a planted difference aborts.
#include <gtest/gtest.h>

#include "encoder/encoder.h"
#include "fixedpoint/shortcut_check.h"

namespace {

using namespace QUELLMARK_BUILD;

// A checked preset that lost its QUELLMARK_CHECKED would otherwise pass as a second plain run.
TEST(CheckedBuild, IsCheckedExactlyWhereTheConfigurationSaysSo) { EXPECT_EQ(checked_build, QUELLMARK_EXPECT_CHECKED != 0); }

// The encoder's own check: a peak that disagrees with the frame it was measured in.
TEST(CheckedBuild, AMeasurementThatDisagreesWithItsFrameAborts) {
    if (!QUELLMARK_EXPECT_CHECKED) GTEST_SKIP() << "not a checked build";
    Fix16 v[640] = {};
    v[5] = -100;
    EXPECT_DEATH(normalize_measured_frame(v, {99, 100}),
                 "shortcut check failed in norm shift: max_magnitude is 99, the saturating operators give 100");
}

// A value that differs, and one that agrees only by saturating, abort; a check that
// allows saturation passes and leaves the saturation flag as it was.
TEST(CheckedBuild, ADifferenceOrASaturationAborts) {
    if (!QUELLMARK_EXPECT_CHECKED) GTEST_SKIP() << "not a checked build";
    [[maybe_unused]] const Fix16 one = 1;
    [[maybe_unused]] const Fix16 largest = 32767;
    EXPECT_DEATH(QUELLMARK_CHECK_SHORTCUT("planted", one, add(one, one)),
                 "shortcut check failed in planted: one is 1, the saturating operators give 2\n");
    EXPECT_DEATH(QUELLMARK_CHECK_SHORTCUT("planted", largest, add(largest, one)),
                 "largest is 32767, the saturating operators give 32767 \\(and saturate\\)");

    saturation_flag = 0;
    QUELLMARK_CHECK_SAME_VALUE("planted", largest, add(largest, one));
    QUELLMARK_CHECK_SHORTCUT("planted", largest, add(largest, 0));
    EXPECT_EQ(saturation_flag, 0);
}

}  // namespace
