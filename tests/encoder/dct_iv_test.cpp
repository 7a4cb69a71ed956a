// The fixed-point DCT-IV against known coefficient sets.
#include <gtest/gtest.h>

#include <vector>

#include "encoder/encoder.h"

namespace {

using namespace quellmark_native;

std::vector<Fix16> transform(const Fix16 (&v)[640]) {
    Fix16 c[640];
    dct_iv_640(v, c);
    return std::vector<Fix16>(c, c + 640);
}

std::vector<Fix16> slice(const std::vector<Fix16>& c, int from, int to) {
    return std::vector<Fix16>(c.begin() + from, c.begin() + to);
}

TEST(DctIv, ZeroInputGivesZeroCoefficients) {
    const Fix16 v[640] = {};
    EXPECT_EQ(transform(v), std::vector<Fix16>(640, 0));
}

TEST(DctIv, ImpulseAndConstantInputsGiveTheKnownCoefficients) {
    Fix16 impulse[640] = {};
    impulse[0] = 16384;
    saturation_flag = 0;
    const std::vector<Fix16> c = transform(impulse);
    EXPECT_EQ(slice(c, 0, 10), (std::vector<Fix16>{46, 46, 46, 46, 47, 46, 47, 46, 46, 46}));
    EXPECT_EQ(slice(c, 635, 640), (std::vector<Fix16>{0, 1, -1, 1, 0}));

    Fix16 constant[640];
    for (Fix16& s : constant) s = 10000;
    const std::vector<Fix16> d = transform(constant);
    EXPECT_EQ(slice(d, 0, 10), (std::vector<Fix16>{11589, -3863, 2318, -1656, 1287, -1053, 891, -773, 682, -611}));
    EXPECT_EQ(slice(d, 635, 640), (std::vector<Fix16>{-14, 14, -14, 14, -13}));
    EXPECT_EQ(saturation_flag, 0);
}

TEST(DctIv, TheCoreSaturatesFromTenEqualValuesOf16068) {
    Fix16 v[640];
    for (Fix16& s : v) s = 16067;
    saturation_flag = 0;
    EXPECT_EQ(transform(v)[0], 18623);
    EXPECT_EQ(saturation_flag, 0);

    for (const Fix16 level : {Fix16{16068}, Fix16{32767}}) {
        for (Fix16& s : v) s = level;
        saturation_flag = 0;
        EXPECT_EQ(transform(v)[0], 18623) << level;
        EXPECT_EQ(saturation_flag, 1) << level;
    }
}

}  // namespace
