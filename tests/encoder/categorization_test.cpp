// Categorization: budget, offset search, balance order and the starting categorization.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "categorization_cases.h"
#include "encoder/encoder.h"
#include "encoder/operator_reference.h"

namespace {

using namespace QUELLMARK_BUILD;

// Keeps the offset search's result, categorization 0, the balance order, and categorization 15,
// the starting categorization, which is category after start_categorization has changed it in
// place.
struct Categorized {
    CategoryOffset offset;
    std::vector<int> categorization0;
    std::vector<int> balance_order;
    std::vector<int> categorization15;
};

// coded_idx must hold at least MAX_REGIONS values. Categorization 0 and the balance order are
// copied out before start_categorization runs, because that call rewrites category in place.
Categorized categorize(const std::vector<int>& coded_idx, int bits_left) {
    Fix16 idx[MAX_REGIONS];
    for (int r = 0; r < MAX_REGIONS; ++r) idx[r] = static_cast<Fix16>(coded_idx[r]);
    Categorized out;
    out.offset = find_category_offset(idx, MAX_REGIONS, static_cast<Fix16>(bits_left));
    Fix16 category[MAX_REGIONS];
    Fix16 order[MAX_CATEGORIZATIONS - 1];
    build_balance_order(idx, MAX_REGIONS, out.offset, category, order);
    out.categorization0.assign(category, category + MAX_REGIONS);
    out.balance_order.assign(order, order + MAX_CATEGORIZATIONS - 1);
    // Each frame in these tests is expected to start from categorization 15, the middle of the
    // 32-member family.
    EXPECT_EQ(start_categorization(category, order, MAX_REGIONS), 15);
    out.categorization15.assign(category, category + MAX_REGIONS);
    return out;
}

TEST(Categorization, KnownFramesGiveTheirBudgetOffsetAndFamily) {
    for (const categorization_cases::Known& known : categorization_cases::known()) {
        const Categorized c = categorize(known.coded_idx, known.bits_left);
        EXPECT_EQ(c.offset.category_budget, known.budget) << known.what;
        EXPECT_EQ(c.offset.category_offset, known.offset) << known.what;
        // Cases with an empty balance order give only budget and offset, so their family is not
        // compared.
        if (known.balance_order.empty()) continue;
        EXPECT_EQ(c.categorization0, known.categorization0) << known.what;
        EXPECT_EQ(c.balance_order, known.balance_order) << known.what;
    }
    // All-zero powers are enough here because the budget depends on bits_left alone. For example,
    // 888 gives 640 + (248 * 5) / 8 = 795.
    for (const auto& [bits_left, budget] : categorization_cases::budgets) {
        EXPECT_EQ(categorize(std::vector<int>(MAX_REGIONS, 0), bits_left).offset.category_budget, budget) << bits_left;
    }
}

TEST(Categorization, SilentFramesStartFromTheKnownMiddleCategorization) {
    using categorization_cases::runs;
    const std::vector<categorization_cases::Known> known = categorization_cases::known();
    // The indices follow the order of known(): 0 is the flat silent frame and 1 is the frame at
    // shift 9. Reordering that list breaks this test.
    EXPECT_EQ(categorize(known[0].coded_idx, known[0].bits_left).categorization15, runs({{25, 4}, {3, 5}}));
    EXPECT_EQ(categorize(known[1].coded_idx, known[1].bits_left).categorization15, runs({{1, 0}, {21, 4}, {6, 5}}));
}

// Powers of every shape, against a simple scan of all offsets (the largest whose estimate
// reaches the threshold, never below -16), and every categorization of the family within
// categories 0 .. 7.
TEST(Categorization, OffsetIsTheLargestWhoseEstimateReachesTheThreshold) {
    std::vector<int> spread(MAX_REGIONS);
    for (int r = 0; r < MAX_REGIONS; ++r) spread[r] = ((r * 7) % 40) - 15;
    std::vector<int> falling(MAX_REGIONS);
    for (int r = 0; r < MAX_REGIONS; ++r) falling[r] = 24 - (r * 39) / 27;
    const struct {
        const char* what;
        std::vector<int> idx;
    } shapes[] = {
        {"spread", spread},
        {"falling", falling},
        {"all loud", std::vector<int>(MAX_REGIONS, 24)},
        {"all quiet: the first trial is rejected", std::vector<int>(MAX_REGIONS, -15)},
        {"flat at -10", std::vector<int>(MAX_REGIONS, -10)},
    };
    // The estimate for each category 0 .. 7. At offset 4 with every power at -5, (4 - -5) >> 1 = 4
    // gives 29 per region, so 28 * 29 = 812, the figure the known cases use.
    const Fix16 estimate_table[8] = {52, 47, 43, 37, 29, 22, 16, 0};
    for (const auto& shape : shapes) {
        for (const int bits_left : {569, 640, 653, 700, 888}) {
            const Categorized c = categorize(shape.idx, bits_left);
            // A budget of 648 gives a threshold of 616, the case where the first trial's estimate
            // equals the threshold exactly.
            const int threshold = c.offset.category_budget - 32;
            // The scan runs upwards, so best ends as the largest offset that reaches the
            // threshold. If none does, it stays at -32 and the floor of -16 below applies.
            int best = -32;
            for (int offset = -32; offset <= 31; ++offset) {
                int estimate = 0;
                // The right shift of a negative difference rounds down, and the clamp keeps the
                // category within the table's 8 entries.
                for (const int p : shape.idx) estimate += estimate_table[std::clamp((offset - p) >> 1, 0, 7)];
                if (estimate >= threshold) best = offset;
            }
            EXPECT_EQ(c.offset.category_offset, std::max(best, -16)) << shape.what << ", bits_left " << bits_left;

            std::vector<int> category = c.categorization0;
            // Each balance-order entry raises one region's category by one, giving categorizations
            // 1 .. 31 in turn.
            for (int k = 0; k < 31; ++k) {
                ++category[c.balance_order[k]];
                for (const int value : category) {
                    ASSERT_TRUE(value >= 0 && value <= 7) << shape.what << ", categorization " << k + 1;
                }
            }
        }
    }
}

// Frames of random coded indices (region 0 in -6 .. 24, the others in -15 .. 24, around
// a random level) and every bits_left the frame encoder can pass (the frame less its power
// codes and categorization number, each at most 16 bits): the offset, categorization 0
// and the balance order, step by step by the operators, and every categorization of the
// family within categories 0 .. 7 (neither side of the balance search runs out of regions).
TEST(Categorization, AgreesWithTheOperatorsStepByStep) {
    // Every power code and the categorization number are counted at their 16-bit maximum.
    const int fewest_bits_left = FRAME_BITS - 16 * (MAX_REGIONS + 1);
    // A fixed seed makes a failing trial number repeatable. Dropping the low 8 bits discards the
    // generator's least varied bits.
    std::uint32_t state = 2024;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (int trial = 0; trial < 600; ++trial) {
        const int level = static_cast<int>(next() % 40) - 15;
        const int spread = 1 + static_cast<int>(next() % 20);
        Fix16 idx[MAX_REGIONS];
        for (int r = 0; r < MAX_REGIONS; ++r) {
            // A value is drawn within spread of the frame's level, then clamped to the range its
            // region allows.
            const int value = level + static_cast<int>(next() % (2 * spread + 1)) - spread;
            idx[r] = static_cast<Fix16>(std::clamp(value, r == 0 ? -6 : -15, 24));
        }
        // bits_left is drawn from fewest_bits_left through FRAME_BITS inclusive.
        const Fix16 bits_left = static_cast<Fix16>(fewest_bits_left + next() % (FRAME_BITS - fewest_bits_left + 1));

        const CategoryOffset offset = find_category_offset(idx, MAX_REGIONS, bits_left);
        const CategoryOffset expected_offset = reference::find_category_offset(idx, MAX_REGIONS, bits_left);
        ASSERT_EQ(offset.category_budget, expected_offset.category_budget) << "trial " << trial;
        ASSERT_EQ(offset.category_offset, expected_offset.category_offset) << "trial " << trial;
        ASSERT_EQ(offset.offset_estimate, expected_offset.offset_estimate) << "trial " << trial;

        Fix16 category[MAX_REGIONS], expected_category[MAX_REGIONS];
        Fix16 order[MAX_CATEGORIZATIONS - 1], expected_order[MAX_CATEGORIZATIONS - 1];
        // Both implementations are given the same offset result, which the assertions above have
        // already shown to be equal.
        build_balance_order(idx, MAX_REGIONS, offset, category, order);
        reference::build_balance_order(idx, MAX_REGIONS, offset, expected_category, expected_order);
        ASSERT_EQ(std::vector<int>(category, category + MAX_REGIONS),
                  std::vector<int>(expected_category, expected_category + MAX_REGIONS))
            << "trial " << trial;
        ASSERT_EQ(std::vector<int>(order, order + MAX_CATEGORIZATIONS - 1),
                  std::vector<int>(expected_order, expected_order + MAX_CATEGORIZATIONS - 1))
            << "trial " << trial;
        // This runs after the comparison because it changes category. k = 0 checks categorization
        // 0 itself, and each later k first applies order[k - 1].
        for (int k = 0; k < MAX_CATEGORIZATIONS; ++k) {
            if (k > 0) ++category[order[k - 1]];
            for (const Fix16 value : category) ASSERT_TRUE(value >= 0 && value <= 7) << "trial " << trial << ", categorization " << k;
        }
    }
}

}  // namespace
