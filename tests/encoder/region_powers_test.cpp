// Region power measurement, coding and re-basing.
#include <gtest/gtest.h>

#include <vector>

#include "encoder/encoder.h"
#include "encoder/tables.h"

namespace {

using namespace quellmark_native;

std::vector<Fix16> indices(const Fix16 (&idx)[MAX_REGIONS]) { return std::vector<Fix16>(idx, idx + MAX_REGIONS); }

TEST(RegionPowers, SilentAndFullScaleRegionsGiveTheExtremeIndices) {
    Fix16 coefs[640] = {};
    for (int i = 20; i < 40; ++i) coefs[i] = (i % 2) ? Fix16{32767} : Fix16{-32767};
    Fix16 idx[MAX_REGIONS];
    for (const Fix16 shift : {Fix16{0}, Fix16{3}, Fix16{9}}) {
        saturation_flag = 0;
        measure_region_powers(coefs, shift, MAX_REGIONS, idx);
        EXPECT_EQ(idx[0], -5 - 2 * shift);
        EXPECT_EQ(idx[1], 27 - 2 * shift);  // the energy sum saturates
        EXPECT_EQ(saturation_flag, 1);
        EXPECT_EQ(idx[27], -5 - 2 * shift);
    }
}

TEST(RegionPowers, SilentFrameCodesAsAFlatSpectrum) {
    const Fix16 coefs[640] = {};
    Fix16 idx[MAX_REGIONS];
    RegionPowerCodes codes;
    measure_region_powers(coefs, 0, MAX_REGIONS, idx);
    code_region_powers(idx, MAX_REGIONS, codes);
    EXPECT_EQ(indices(idx), std::vector<Fix16>(MAX_REGIONS, -5));
    EXPECT_EQ(codes.power_code[0], 2);
    EXPECT_EQ(codes.power_code_len[0], 5);
    for (int r = 1; r < MAX_REGIONS; ++r) {
        EXPECT_EQ(codes.power_code_len[r], power_diff_len_table[r][12]) << r;
        EXPECT_EQ(codes.power_code[r], power_diff_code_table[r][12]) << r;
    }
    EXPECT_EQ(codes.power_bits_total, 68);
}

TEST(RegionPowers, SilentFrameAsTheFrameLoopDeliversIt) {
    Fix16 coefs[640] = {};
    Fix16 idx[MAX_REGIONS];
    RegionPowerCodes codes;
    measure_region_powers(coefs, 9, MAX_REGIONS, idx);
    EXPECT_EQ(indices(idx), std::vector<Fix16>(MAX_REGIONS, -23));
    code_region_powers(idx, MAX_REGIONS, codes);
    EXPECT_EQ(idx[0], -6);
    EXPECT_EQ(codes.power_code[0], 1);
    EXPECT_EQ(idx[1], -15);
    EXPECT_EQ(codes.power_code_len[1], 5);
    EXPECT_EQ(codes.power_code[1], 10);
    for (int r = 2; r < MAX_REGIONS; ++r) EXPECT_EQ(idx[r], -15) << r;
    EXPECT_EQ(codes.power_bits_total, 70);

    rebase_region_powers(idx, coefs, 9, MAX_REGIONS);
    EXPECT_EQ(idx[0], 36);
    for (int r = 1; r < MAX_REGIONS; ++r) EXPECT_EQ(idx[r], 27) << r;
}

struct CodingCase {
    const char* what;
    Fix16 rest;                              // raw index of every region not listed
    std::vector<std::pair<int, Fix16>> raw;  // (region, raw index)
    std::vector<std::pair<int, Fix16>> coded;
    std::vector<std::pair<int, int>> columns;  // (region, code table column)
};

TEST(RegionPowers, ConstraintClampAndDifferenceLimits) {
    const CodingCase cases[] = {
        {"region 0 below -6 codes as -6 with value 1", -9, {}, {{0, -6}}, {}},
        {"region 0 above 24 codes as 24 with value 31", 20, {{0, 26}}, {{0, 24}}, {}},
        {"a raised index raises the one below it", 15, {{5, 20}, {4, 4}, {3, -5}, {2, -5}, {1, -5}, {0, -5}},
         {{5, 20}, {4, 9}, {3, -2}, {2, -5}}, {{3, 15}, {4, 23}, {5, 23}}},
        {"a fall of 18 is coded as a fall of 12", -8, {{0, 10}, {1, 10}, {2, 10}, {3, 10}, {4, 10}, {5, 10}, {6, 10}},
         {{6, 10}, {7, -2}, {8, -8}}, {{7, 0}, {8, 6}}},
    };
    for (const CodingCase& c : cases) {
        Fix16 idx[MAX_REGIONS];
        for (Fix16& i : idx) i = c.rest;
        for (const auto& [r, v] : c.raw) idx[r] = v;
        RegionPowerCodes codes;
        code_region_powers(idx, MAX_REGIONS, codes);
        for (const auto& [r, v] : c.coded) EXPECT_EQ(idx[r], v) << c.what << ", region " << r;
        for (const auto& [r, column] : c.columns) {
            EXPECT_EQ(codes.power_code_len[r], power_diff_len_table[r][column]) << c.what << ", region " << r;
            EXPECT_EQ(codes.power_code[r], power_diff_code_table[r][column]) << c.what << ", region " << r;
        }
        EXPECT_EQ(codes.power_code[0], idx[0] + 7) << c.what;
    }
}

TEST(RegionPowers, LoudRegionsAreScaledDownOnRebasing) {
    Fix16 coefs[640] = {};
    const Fix16 loud[4] = {32767, -32768, 12345, -1};
    for (int i = 0; i < 4; ++i) coefs[40 + i] = loud[i];
    coefs[0] = -32768;
    Fix16 idx[MAX_REGIONS];
    for (Fix16& i : idx) i = -15;
    idx[2] = 24;
    rebase_region_powers(idx, coefs, 9, MAX_REGIONS);
    EXPECT_EQ(idx[2], 40);  // 66 less twice the down-shift of 13
    EXPECT_EQ(idx[0], 27);
    EXPECT_EQ(coefs[0], -32768);  // regions at 40 or below keep their coefficients
    for (int i = 0; i < 4; ++i) {
        const Fix32 expected = (Fix32{loud[i]} * 65536 + 32768) >> (16 + 13);
        EXPECT_EQ(coefs[40 + i], expected) << i;
    }
}

}  // namespace
