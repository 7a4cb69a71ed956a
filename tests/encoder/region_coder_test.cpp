// Quantization and coding of one region.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "encoder/encoder.h"
#include "encoder/tables.h"
#include "encoder/operator_reference.h"

namespace {

using namespace QUELLMARK_BUILD;

constexpr std::uint32_t UNTOUCHED = 0xDEADBEEF;

struct Coded {
    int bits;
    std::string bit_string;
    int words_written;
};

Coded code(Fix16 category, Fix16 quant_index, const Fix16 (&coefs)[REGION_SIZE]) {
    std::uint32_t words[REGION_WORDS + 1];
    for (std::uint32_t& w : words) w = UNTOUCHED;
    Coded out{code_region(category, quant_index, coefs, words), "", 0};
    while (out.words_written <= REGION_WORDS && words[out.words_written] != UNTOUCHED) ++out.words_written;
    for (int i = 0; i < out.bits; ++i) out.bit_string += ((words[i / 32] >> (31 - i % 32)) & 1) ? '1' : '0';
    return out;
}

std::string bits_of(std::uint32_t value, int length) {
    std::string s;
    for (int i = length - 1; i >= 0; --i) s += ((value >> i) & 1) ? '1' : '0';
    return s;
}

TEST(RegionCoder, ZeroRegionCostsTheAllZeroCodeOfEachCategory) {
    const Fix16 zeros[REGION_SIZE] = {};
    const struct {
        Fix16 category;
        const char* bits;
    } cases[] = {{0, "1111111111"}, {1, "1111111111"}, {2, "1111111111"}, {3, "1111111111"},
                 {4, "0101010101"}, {5, "00000000"},   {6, "1111"}};
    for (const auto& c : cases) {
        for (const Fix16 quant_index : {LOWEST_QUANT_INDEX, Fix16{24}, HIGHEST_QUANT_INDEX}) {
            const Coded coded = code(c.category, quant_index, zeros);
            EXPECT_EQ(coded.bit_string, c.bits) << "category " << c.category;
            EXPECT_EQ(coded.words_written, 1) << "category " << c.category;
        }
    }
}

TEST(RegionCoder, KnownLevelSignAndClamp) {
    // Category 0, index 40: scale 90 and 2/4; 300 gives level 3, so the first vector is (3, 0).
    Fix16 region[REGION_SIZE] = {};
    region[0] = 300;
    const std::string rest_zero(9, '1');
    const std::string level3 = bits_of(vq_code_tables[0][42], vq_length_tables[0][42]);
    EXPECT_EQ(code(0, 40, region).bit_string, level3 + "1" + rest_zero);
    region[0] = -300;
    EXPECT_EQ(code(0, 40, region).bit_string, level3 + "0" + rest_zero);

    // -32768 is quantized as 32767 and sends a 0 sign bit; in category 6 its level is clamped to 1.
    Fix16 loud[REGION_SIZE] = {};
    loud[0] = -32768;
    const std::string clamped = bits_of(vq_code_tables[6][16], vq_length_tables[6][16]);
    EXPECT_EQ(code(6, 40, loud).bit_string, clamped + "0" + "111");
    loud[0] = 10000;
    EXPECT_EQ(code(6, 40, loud).bit_string, clamped + "1" + "111");
}

TEST(RegionCoder, IndicesFrom57GiveZeroScaleAndOnlyZeroLevels) {
    Fix16 region[REGION_SIZE];
    for (int i = 0; i < REGION_SIZE; ++i) region[i] = static_cast<Fix16>(i % 2 ? 32767 : -32768);
    for (const Fix16 quant_index : {Fix16{57}, Fix16{63}}) {
        EXPECT_EQ(code(0, quant_index, region).bit_string, std::string(10, '1'));
    }
}

// The levels by the saturating operators, and the bit string by a simple writer: an
// independent statement of what the words must hold. The coder requires every level to
// fit 16 bits before its extraction (the frame encoder's are at most 45), and a level
// that the extraction leaves negative has no code; such regions give no bits here.
std::string expected_bits(Fix16 category, Fix16 quant_index, const Fix16 (&coefs)[REGION_SIZE]) {
    const int d = coefs_per_vector[category];
    const int radix = max_level[category] + 1;
    std::string bits;
    for (int n = 0; n < vectors_per_region[category]; ++n) {
        int index = 0;
        std::string signs;
        for (int i = 0; i < d; ++i) {
            const Fix16 x = coefs[n * d + i];
            if (reference::unextracted_level(category, quant_index, x) > 32767) return "";
            const int level = reference::clamped_level(category, quant_index, x);
            if (level < 0) return "";
            if (level != 0) signs += x > 0 ? '1' : '0';
            index = index * radix + level;
        }
        bits += bits_of(vq_code_tables[category][index], vq_length_tables[category][index]) + signs;
    }
    return bits;
}

// Every magnitude at which the operators' level changes, and the one below it, for every
// category and quantizer index: the smallest magnitude of each level, the magnitudes
// from which the 16-bit cut of the fractional product lowers the level, and the indices
// from 45 on, where the cut shows through the clamp and the coder takes its levels from
// the operators.
TEST(RegionCoder, LevelsWhereverTheOperatorsChangeLevelForEveryIndex) {
    int wrapping_cases = 0;
    int checked = 0;
    for (Fix16 category = 0; category < 7; ++category) {
        for (Fix16 quant_index = 0; quant_index < 64; ++quant_index) {
            std::vector<int> magnitudes = {0, 32767};
            Fix16 previous = 0;
            for (int a = 1; a <= 32767; ++a) {
                const Fix16 x = static_cast<Fix16>(a);
                if (reference::unextracted_level(category, quant_index, x) > 32767) break;
                const Fix16 level = reference::clamped_level(category, quant_index, x);
                if (level != previous) {
                    magnitudes.push_back(a - 1);
                    magnitudes.push_back(a);
                    if (level < previous) ++wrapping_cases;
                    previous = level;
                }
            }
            std::vector<Fix16> values = {-32768};
            for (const int a : magnitudes) {
                values.push_back(static_cast<Fix16>(a));
                values.push_back(static_cast<Fix16>(-a));
            }
            for (const Fix16 x : values) {
                Fix16 region[REGION_SIZE] = {};
                region[0] = x;
                region[REGION_SIZE - 1] = static_cast<Fix16>(-x);
                const std::string expected = expected_bits(category, quant_index, region);
                if (expected.empty()) continue;
                saturation_flag = 0;
                EXPECT_EQ(code(category, quant_index, region).bit_string, expected)
                    << "category " << category << ", index " << quant_index << ", coefficient " << x;
                EXPECT_EQ(saturation_flag, 0);
                ++checked;
            }
        }
    }
    EXPECT_GT(wrapping_cases, 10);
    EXPECT_GT(checked, 5000);
}

TEST(RegionCoder, WordsHoldExactlyTheCodeBitsForRandomRegions) {
    std::uint32_t state = 12345;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    bool saw_exact_word_boundary = false;
    int checked = 0;
    for (int trial = 0; trial < 4000; ++trial) {
        const Fix16 category = static_cast<Fix16>(next() % 7);
        const Fix16 quant_index =
            static_cast<Fix16>(LOWEST_QUANT_INDEX + next() % (HIGHEST_QUANT_INDEX - LOWEST_QUANT_INDEX + 1));
        const int amplitude = 1 << (next() % 16);
        Fix16 region[REGION_SIZE];
        for (Fix16& c : region) c = static_cast<Fix16>(static_cast<int>(next() % (2 * amplitude)) - amplitude);
        const std::string expected = expected_bits(category, quant_index, region);
        if (expected.empty()) continue;
        saturation_flag = 0;
        const Coded coded = code(category, quant_index, region);
        ASSERT_EQ(coded.bits, static_cast<int>(expected.size())) << "trial " << trial;
        ASSERT_EQ(coded.bit_string, expected) << "trial " << trial;
        ASSERT_EQ(coded.words_written, (coded.bits + 31) / 32) << "trial " << trial;
        ASSERT_EQ(saturation_flag, 0) << "trial " << trial;
        if (coded.bits % 32 == 0) saw_exact_word_boundary = true;
        ++checked;
    }
    EXPECT_GT(checked, 3000);
    EXPECT_TRUE(saw_exact_word_boundary);
}

TEST(RegionCoder, CategoriesZeroToTwoCanNeedMoreThanFourWords) {
    // Every vector at the largest level: the longest codes plus two sign bits each.
    Fix16 region[REGION_SIZE];
    for (int i = 0; i < REGION_SIZE; ++i) region[i] = static_cast<Fix16>(i % 2 ? 4000 : -4000);
    for (const Fix16 category : {Fix16{0}, Fix16{1}, Fix16{2}}) {
        const Coded coded = code(category, 40, region);
        EXPECT_GT(coded.bits, 128) << category;
        EXPECT_EQ(coded.words_written, (coded.bits + 31) / 32) << category;
        EXPECT_EQ(coded.bit_string, expected_bits(category, 40, region)) << category;
    }
}

}  // namespace
