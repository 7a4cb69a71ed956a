// Region power measurement, coding and re-basing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "encoder/encoder.h"
#include "encoder/tables.h"
#include "encoder/operator_reference.h"

namespace {

using namespace QUELLMARK_BUILD;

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

// A silent frame with the shift of no normalization (a flat spectrum: difference 0
// everywhere) and with the shift the frame loop gives it (9: region 0 clamped up to -6,
// region 1 falls 9 to the lowest index, -15).
TEST(RegionPowers, SilentFramesCodeAsTheirShiftDecides) {
    const struct {
        Fix16 norm_shift;
        Fix16 raw;
        Fix16 coded_first, coded_rest;
        std::uint16_t first_code;
        int second_column;  // region 1's code column; every later region takes 12
        Fix16 bits_total;
        Fix16 rebased_first, rebased_rest;
    } cases[] = {
        {0, -5, -5, -5, 2, 12, 68, 19, 19},
        {9, -23, -6, -15, 1, 3, 70, 36, 27},
    };
    for (const auto& c : cases) {
        Fix16 coefs[640] = {};
        Fix16 idx[MAX_REGIONS];
        RegionPowerCodes codes;
        measure_region_powers(coefs, c.norm_shift, MAX_REGIONS, idx);
        EXPECT_EQ(indices(idx), std::vector<Fix16>(MAX_REGIONS, c.raw)) << c.norm_shift;

        code_region_powers(idx, MAX_REGIONS, codes);
        std::vector<Fix16> coded(MAX_REGIONS, c.coded_rest);
        coded[0] = c.coded_first;
        EXPECT_EQ(indices(idx), coded) << c.norm_shift;
        EXPECT_EQ(codes.power_code[0], c.first_code) << c.norm_shift;
        EXPECT_EQ(codes.power_code_len[0], 5) << c.norm_shift;
        for (int r = 1; r < MAX_REGIONS; ++r) {
            const int column = r == 1 ? c.second_column : 12;
            EXPECT_EQ(codes.power_code_len[r], power_diff_len_table[r][column]) << c.norm_shift << ", region " << r;
            EXPECT_EQ(codes.power_code[r], power_diff_code_table[r][column]) << c.norm_shift << ", region " << r;
        }
        EXPECT_EQ(codes.power_bits_total, c.bits_total) << c.norm_shift;

        rebase_region_powers(idx, coefs, c.norm_shift, MAX_REGIONS);
        std::vector<Fix16> rebased(MAX_REGIONS, c.rebased_rest);
        rebased[0] = c.rebased_first;
        EXPECT_EQ(indices(idx), rebased) << c.norm_shift;
    }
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

// 20 coefficients whose squares add up to exactly energy (up to 20 * 32767^2).
std::vector<Fix16> region_with_energy(std::int64_t energy) {
    std::vector<Fix16> coefs(REGION_SIZE, 0);
    std::int64_t left = energy;
    for (int i = 0; i < REGION_SIZE && left > 0; ++i) {
        std::int64_t c = std::min<std::int64_t>(32767, static_cast<std::int64_t>(std::sqrt(static_cast<double>(left))));
        while (c * c > left) --c;
        while ((c + 1) * (c + 1) <= left && c < 32767) ++c;
        coefs[i] = static_cast<Fix16>(i % 2 ? -c : c);
        left -= c * c;
    }
    EXPECT_EQ(left, 0) << energy;
    return coefs;
}

// Energies on both sides of every step of the measurement: the rounding threshold
// 57926 of the normalized energy, reached directly and after every count of halvings
// and doublings; the empty region; and the largest sum that fits 32 bits against the
// first that does not.
TEST(RegionPowers, EnergiesAtEachRoundingThresholdGiveTheOperatorsIndex) {
    const std::int64_t threshold = 57926;
    std::vector<std::int64_t> energies = {0, 1, 2, 32767, 32768, 65535, 65536, 2147483647, 2147483648};
    // Every position of the energy's top bit, where the step after halvings lies between
    // integers (each has its own threshold in the measurement).
    for (int shift = -16; shift <= 15; ++shift) {
        const std::int64_t at = shift >= 0 ? threshold << shift : threshold >> -shift;
        for (const std::int64_t energy : {at - 1, at, at + 1}) {
            if (energy >= 0) energies.push_back(energy);
        }
    }
    for (const std::int64_t energy : energies) {
        const std::vector<Fix16> region = region_with_energy(energy);
        for (const Fix16 norm_shift : {Fix16{-1}, Fix16{0}, Fix16{9}}) {
            Fix16 coefs[640] = {};
            for (int i = 0; i < REGION_SIZE; ++i) coefs[3 * REGION_SIZE + i] = region[i];
            saturation_flag = 0;
            const Fix16 expected = reference::raw_power_index(region.data(), norm_shift);
            const int expected_flag = saturation_flag;
            saturation_flag = 0;
            Fix16 idx[MAX_REGIONS];
            measure_region_powers(coefs, norm_shift, MAX_REGIONS, idx);
            EXPECT_EQ(idx[3], expected) << "energy " << energy << ", norm_shift " << norm_shift;
            EXPECT_EQ(saturation_flag, expected_flag) << "energy " << energy;
        }
    }
    // The threshold itself counts: one step of the index lies between 57925 and 57926.
    const std::vector<Fix16> below = region_with_energy(threshold - 1);
    const std::vector<Fix16> at = region_with_energy(threshold);
    EXPECT_EQ(reference::raw_power_index(at.data(), 0), reference::raw_power_index(below.data(), 0) + 1);
}

// Quantizer indices (coded index + 2 norm_shift + 24) at 40 keep their coefficients; from
// 41 on the region is scaled down by (index - 39) / 2, each coefficient rounded as the
// operators round it.
TEST(RegionPowers, LoudRegionsAreScaledDownOnRebasing) {
    const Fix16 values[] = {32767, -32768, 16384, 16383, 12345, -12345, 3, -3, 2, -2, 1, -1, 0};
    const struct {
        Fix16 coded_index;
        Fix16 norm_shift;
        Fix16 expected_index;
        Fix16 down_shift;
    } cases[] = {
        {16, 0, 40, 0}, {17, 0, 39, 1}, {18, 0, 40, 1}, {19, 0, 39, 2},
        {24, 9, 40, 13}, {24, -1, 40, 3}, {-15, 9, 27, 0},
        // Beyond the coded range: the last plain down-shift (14) and the first the
        // operators take (15).
        {26, 9, 40, 14}, {28, 9, 40, 15},
    };
    for (const auto& c : cases) {
        Fix16 coefs[640] = {};
        for (int i = 0; i < REGION_SIZE; ++i) coefs[2 * REGION_SIZE + i] = values[i % 13];
        coefs[0] = -32768;
        Fix16 idx[MAX_REGIONS];
        for (Fix16& i : idx) i = -15;
        idx[2] = c.coded_index;
        saturation_flag = 0;
        rebase_region_powers(idx, coefs, c.norm_shift, MAX_REGIONS);
        EXPECT_EQ(idx[2], c.expected_index) << "coded index " << c.coded_index << ", shift " << c.norm_shift;
        EXPECT_EQ(coefs[0], -32768);  // a quiet region keeps its coefficients
        for (int i = 0; i < REGION_SIZE; ++i) {
            EXPECT_EQ(coefs[2 * REGION_SIZE + i], reference::rebased_coefficient(values[i % 13], c.down_shift))
                << "coded index " << c.coded_index << ", shift " << c.norm_shift << ", value " << values[i % 13];
        }
        EXPECT_EQ(saturation_flag, 0);
    }
}

}  // namespace
