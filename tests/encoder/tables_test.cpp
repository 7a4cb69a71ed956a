// The constant tables: formula tables against their formulas, data tables against
// rows known from the standard.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "encoder/tables.h"

namespace {

using namespace QUELLMARK_BUILD;

// Rounds half up by flooring x + 0.5, so 2.5 gives 3 and -2.5 gives -2.
int nearest(double x) { return static_cast<int>(std::floor(x + 0.5)); }

// Copies count entries from index from as ints, so they compare directly with int initializer
// lists.
template <std::size_t N>
std::vector<int> row(const Fix16 (&table)[N], int from, int count) {
    return std::vector<int>(table + from, table + from + count);
}

TEST(Tables, FormulaTablesFollowTheirFormulas) {
    for (int i = 0; i < 10; ++i) {
        for (int k = 0; k < 10; ++k) {
            // Each entry is 10485.76 times a cosine. For i = k = 0 that is cos(pi/40) ≈ 0.99692,
            // times 10485.76 ≈ 10453.4, which rounds to 10453.
            EXPECT_EQ(core_matrix[10 * i + k], nearest(10485.76 * std::cos(M_PI * (2 * i + 1) * (2 * k + 1) / 40)));
        }
    }
    const struct {
        int length;
        const Fix16* table;
    } rotations[] = {{20, rotation_20}, {40, rotation_40}, {80, rotation_80}, {160, rotation_160}, {320, rotation_320}};
    for (const auto& r : rotations) {
        // Each table holds length/2 interleaved pairs: the cosine at even positions and the
        // negated sine at odd ones.
        for (int j = 0; j < r.length / 2; ++j) {
            const double t = M_PI * (2 * j + 1) / (4.0 * r.length);
            // For length 20 and j = 0, t = pi/80. The cosine gives 29828.12 × 0.99923 ≈ 29805 and
            // the sine gives 29828.12 × 0.03926 ≈ 1171, which match the first two values checked
            // further down.
            EXPECT_EQ(r.table[2 * j], nearest(29828.12 * std::cos(t))) << r.length << " " << j;
            EXPECT_EQ(r.table[2 * j + 1], -nearest(29828.12 * std::sin(t))) << r.length << " " << j;
        }
    }
    for (int i = 0; i < 64; ++i) {
        // The value halves every two indices and is capped at 32767. Index 24 gives 32768, capped
        // to 32767; index 25 gives 32768/√2 ≈ 23170.5, which rounds to 23170; every index below 24
        // is capped.
        EXPECT_EQ(rms_inverse[i], std::min(32767, nearest(32768 * std::pow(2.0, (24 - i) / 2.0)))) << i;
    }
    // Fixed spot values pin the tables even if the formula checks and the tables were changed
    // together.
    EXPECT_EQ(row(rotation_20, 0, 4), (std::vector<int>{29805, -1171, 29621, -3506}));
    EXPECT_EQ(row(rms_inverse, 24, 5), (std::vector<int>{32767, 23170, 16384, 11585, 8192}));
}

// These tables have no formula here, so fixed rows at the start, middle and end stand in for the
// whole.
TEST(Tables, DataTablesHoldTheStandardsValues) {
    EXPECT_EQ(row(analysis_window, 0, 8), (std::vector<int>{0, 43, 89, 133, 178, 222, 268, 314}));
    EXPECT_EQ(row(analysis_window, 312, 4), (std::vector<int>{12695, 12727, 12759, 12790}));
    EXPECT_EQ(row(analysis_window, 632, 8), (std::vector<int>{18314, 18315, 18315, 18316, 18316, 18317, 18317, 18317}));
    EXPECT_EQ(row(rotation_640, 0, 8), (std::vector<int>{29827, -34, 29827, -106, 29827, -177, 29827, -249}));
    EXPECT_EQ(row(rotation_640, 632, 8), (std::vector<int>{21650, -20518, 21601, -20570, 21551, -20621, 21502, -20674}));
    EXPECT_EQ(row(power_diff_len_table[1], 0, 24),
              (std::vector<int>{4, 6, 5, 5, 4, 4, 4, 4, 4, 4, 3, 3, 3, 4, 5, 7, 8, 9, 11, 11, 12, 12, 12, 12}));
    // Regions 13 to 27 share one row of code lengths and one row of codes.
    for (int r = 13; r < 28; ++r) {
        EXPECT_EQ(row(power_diff_len_table[r], 0, 24),
                  (std::vector<int>{13, 14, 14, 14, 10, 8, 7, 7, 5, 4, 3, 3, 2, 3, 3, 4, 5, 5, 7, 9, 11, 14, 14, 14}));
        EXPECT_EQ(std::vector<int>(power_diff_code_table[r], power_diff_code_table[r] + 24),
                  (std::vector<int>{2511, 5016, 5018, 5017, 312, 79, 38, 36, 30, 14, 6, 0, 2, 1, 3, 5, 8, 31, 37, 157,
                                    626, 5019, 5020, 5021}));
    }
    const struct {
        int first_length, first_value, last_length, last_value;
    } vq_ends[7] = {{1, 1, 14, 4473}, {1, 1, 14, 7916}, {1, 1, 15, 11584}, {2, 3, 16, 2274},
                    {2, 1, 15, 30181}, {2, 0, 8, 240},   {1, 1, 11, 807}};
    for (int c = 0; c < 7; ++c) {
        // The last entry's index comes from vq_table_size, so the end values of each category are
        // checked at its own size.
        const int last = vq_table_size[c] - 1;
        EXPECT_EQ(vq_length_tables[c][0], vq_ends[c].first_length) << c;
        EXPECT_EQ(vq_code_tables[c][0], vq_ends[c].first_value) << c;
        EXPECT_EQ(vq_length_tables[c][last], vq_ends[c].last_length) << c;
        EXPECT_EQ(vq_code_tables[c][last], vq_ends[c].last_value) << c;
        // Every code is below 2 to the power of its length, so writing length bits drops no set
        // bit.
        for (int i = 0; i <= last; ++i) EXPECT_LT(vq_code_tables[c][i], 1u << vq_length_tables[c][i]) << c << " " << i;
    }
    EXPECT_EQ(std::vector<int>(vq_length_tables[6], vq_length_tables[6] + 32),
              (std::vector<int>{1, 4, 4, 6, 4, 6, 6, 8, 4, 6, 6, 8, 6, 9, 8, 10, 4, 6, 7, 8, 6, 9, 8, 11, 6, 9, 8, 10, 8, 10, 9, 11}));
    EXPECT_EQ(std::vector<int>(vq_code_tables[6], vq_code_tables[6] + 32),
              (std::vector<int>{1, 2, 4, 2, 5, 29, 24, 101, 3, 31, 28, 105, 3, 5, 102, 424,
                                1, 30, 0, 107, 27, 200, 103, 806, 1, 4, 104, 402, 3, 425, 213, 807}));
}

}  // namespace
