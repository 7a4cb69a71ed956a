// Categorization: budget, offset search, balance order and the starting categorization.
#include <gtest/gtest.h>

#include <vector>

#include "encoder/encoder.h"

namespace {

using namespace quellmark_native;

struct Categorized {
    CategoryOffset offset;
    std::vector<Fix16> categorization0;
    std::vector<Fix16> balance_order;
    std::vector<Fix16> categorization15;
};

Categorized categorize(const std::vector<Fix16>& coded_idx, Fix16 bits_left) {
    Fix16 idx[MAX_REGIONS];
    for (int r = 0; r < MAX_REGIONS; ++r) idx[r] = coded_idx[r];
    Categorized out;
    out.offset = find_category_offset(idx, MAX_REGIONS, bits_left);
    Fix16 category[MAX_REGIONS];
    Fix16 order[MAX_CATEGORIZATIONS - 1];
    build_balance_order(idx, MAX_REGIONS, out.offset, category, order);
    out.categorization0.assign(category, category + MAX_REGIONS);
    out.balance_order.assign(order, order + MAX_CATEGORIZATIONS - 1);
    EXPECT_EQ(start_categorization(category, order, MAX_REGIONS), 15);
    out.categorization15.assign(category, category + MAX_REGIONS);
    return out;
}

std::vector<Fix16> runs(std::initializer_list<std::pair<int, Fix16>> parts) {
    std::vector<Fix16> v;
    for (const auto& [count, value] : parts) v.insert(v.end(), count, value);
    return v;
}

std::vector<Fix16> counting(int from, int to) {  // from, from +/- 1, ..., to
    std::vector<Fix16> v;
    for (int r = from;; r += (to >= from ? 1 : -1)) {
        v.push_back(static_cast<Fix16>(r));
        if (r == to) break;
    }
    return v;
}

std::vector<Fix16> concat(std::vector<Fix16> a, const std::vector<Fix16>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(Categorization, FlatSilentFrame) {
    const Categorized c = categorize(std::vector<Fix16>(MAX_REGIONS, -5), 887);
    EXPECT_EQ(c.offset.category_budget, 794);
    EXPECT_EQ(c.offset.category_offset, 4);
    EXPECT_EQ(c.balance_order, concat(counting(11, 0), counting(27, 9)));
    EXPECT_EQ(c.categorization0, runs({{12, 3}, {16, 4}}));
    EXPECT_EQ(c.categorization15, runs({{25, 4}, {3, 5}}));
}

TEST(Categorization, SilentFrameAsTheFrameLoopDeliversIt) {
    const Categorized c = categorize(concat({-6}, std::vector<Fix16>(27, -15)), 885);
    EXPECT_EQ(c.offset.category_budget, 793);
    EXPECT_EQ(c.offset.category_offset, -6);
    EXPECT_EQ(c.balance_order, concat(counting(9, 1), counting(27, 6)));
    EXPECT_EQ(c.categorization0, runs({{1, 0}, {9, 3}, {18, 4}}));
    EXPECT_EQ(c.categorization15, runs({{1, 0}, {21, 4}, {6, 5}}));
}

TEST(Categorization, BudgetCompressesOnlyTheBitsAbove640) {
    const std::vector<Fix16> flat(MAX_REGIONS, 0);
    Fix16 idx[MAX_REGIONS];
    for (int r = 0; r < MAX_REGIONS; ++r) idx[r] = flat[r];
    const std::pair<Fix16, Fix16> cases[] = {{569, 569}, {640, 640}, {641, 640}, {648, 645}, {888, 795}};
    for (const auto& [bits_left, budget] : cases) {
        EXPECT_EQ(find_category_offset(idx, MAX_REGIONS, bits_left).category_budget, budget) << bits_left;
    }
}

TEST(Categorization, LoudRegionsNeedANegativeOffsetButNeverBelowMinus16) {
    // All regions at 24: even offset 0 puts every region in category 0 or close to it.
    const Categorized loud = categorize(std::vector<Fix16>(MAX_REGIONS, 24), 569);
    EXPECT_GE(loud.offset.category_offset, -16);
    const Categorized quiet = categorize(std::vector<Fix16>(MAX_REGIONS, -15), 888);
    EXPECT_LE(quiet.offset.category_offset, 31);
    // The family always moves one region one step per categorization.
    for (const Categorized& c : {loud, quiet}) {
        std::vector<Fix16> category = c.categorization0;
        for (int k = 0; k < 15; ++k) ++category[c.balance_order[k]];
        EXPECT_EQ(category, c.categorization15);
        for (const Fix16 k : category) EXPECT_TRUE(k >= 0 && k <= 7);
    }
}

TEST(Categorization, OffsetIsTheLargestWhoseEstimateReachesTheThreshold) {
    // A spread of powers; check the bisection against a plain scan of all offsets.
    std::vector<Fix16> idx(MAX_REGIONS);
    for (int r = 0; r < MAX_REGIONS; ++r) idx[r] = static_cast<Fix16>(((r * 7) % 40) - 15);
    const Fix16 estimate_table[8] = {52, 47, 43, 37, 29, 22, 16, 0};
    for (const Fix16 bits_left : {Fix16{569}, Fix16{700}, Fix16{888}}) {
        const Categorized c = categorize(idx, bits_left);
        const int threshold = c.offset.category_budget - 32;
        int best = -32;
        for (int offset = -32; offset <= 31; ++offset) {
            int estimate = 0;
            for (const Fix16 p : idx) {
                int category = (offset - p) >> 1;
                category = category < 0 ? 0 : (category > 7 ? 7 : category);
                estimate += estimate_table[category];
            }
            if (estimate >= threshold) best = offset;
        }
        EXPECT_EQ(c.offset.category_offset, std::max(best, -16)) << bits_left;
    }
}

}  // namespace
