// Categorization: from the coded region powers and the bits left, derive an ordered
// family of categorizations (categorization 0 plus balance_order) and start the rate
// control at the middle one.
//
// All values here are small (indices -15 .. 24, offsets -32 .. 31, estimates below
// 1500 bits), so the operators never saturate and plain arithmetic gives their values.
#include <cstring>

#include "encoder/encoder.h"
#include "encoder/operator_reference.h"
#include "encoder/tables.h"
#include "fixedpoint/shortcut_check.h"


namespace QUELLMARK_BUILD {

namespace {

constexpr int limit_category(int category) {
    if (category < 0) return 0;
    if (category > 7) return 7;
    return category;
}

// The ranges the plain arithmetic below relies on: coded indices (encoder.h), offset
// trials, and the estimate of a whole frame (both sides of the balance search added up).
constexpr int LOWEST_TRIAL = -32;
constexpr int HIGHEST_TRIAL = 31;
static_assert(2 * MAX_REGIONS * category_bit_estimate[0] <= 32767);

// The change of a region's estimate from category k - 1 to k.
struct EstimateSteps {
    int step[8];
};
constexpr EstimateSteps make_estimate_steps() {
    EstimateSteps steps{};
    for (int k = 1; k < 8; ++k) steps.step[k] = category_bit_estimate[k] - category_bit_estimate[k - 1];
    return steps;
}
inline constexpr EstimateSteps estimate_steps = make_estimate_steps();

// Above the pivot only five eighths of the extra bits count toward the budget.
constexpr int budget_pivot(int region_count) { return region_count == 14 ? 320 : 640; }
constexpr Fix16 category_budget(int bits_left, int pivot) {
    const int excess = bits_left - pivot;
    return static_cast<Fix16>(excess > 0 ? pivot + (static_cast<Fix16>(excess * 5) >> 3) : bits_left);
}

// The indices the trials look up: from the lowest trial (-31: the bisection tries
// -32 + its steps) less 14 to the highest less 2; every coded index lies within.
constexpr int AT_MOST_LOWEST = LOWEST_TRIAL + 1 - 2 * 7;
constexpr int AT_MOST_HIGHEST = HIGHEST_TRIAL - 2;
static_assert(AT_MOST_LOWEST <= LOWEST_CODED_INDEX && HIGHEST_CODED_INDEX <= AT_MOST_HIGHEST);

}  // namespace

CategoryOffset find_category_offset(const Fix16 region_power_idx[MAX_REGIONS], int region_count,
                                    Fix16 bits_left) {
    const int pivot = budget_pivot(region_count);
    CategoryOffset result;
    result.category_budget = category_budget(bits_left, pivot);
    QUELLMARK_CHECK_SHORTCUT("categorization", result.category_budget,
                             reference::category_budget(bits_left, static_cast<Fix16>(pivot)));

    // Bisection for the largest offset whose estimate reaches the threshold. A region of
    // index v is in category k (1 .. 6) at offset t when v is t - 2k - 1 or t - 2k, in 7
    // when v is t - 14 or below, else in 0; so with at_most[x] the number of regions of
    // index x or below, the estimate at t is e0 regions + the sum over k = 1 .. 7 of
    // (e_k - e_(k-1)) at_most[t - 2k]: seven lookups per trial, not one per region.
    int at_most_of[AT_MOST_HIGHEST - AT_MOST_LOWEST + 1];
    int* const at_most = at_most_of - AT_MOST_LOWEST;
#pragma GCC unroll 8
    for (int x = AT_MOST_LOWEST; x <= AT_MOST_HIGHEST; ++x) at_most[x] = 0;
#pragma GCC unroll 4
    for (int r = 0; r < region_count; ++r) ++at_most[region_power_idx[r]];
#pragma GCC unroll 8
    for (int x = LOWEST_CODED_INDEX + 1; x <= AT_MOST_HIGHEST; ++x) at_most[x] += at_most[x - 1];
    int answer = -32;
    const int threshold = result.category_budget - 32;
    const int all_in_zero = category_bit_estimate[0] * region_count;
    // At -32 every region is in category 0 (its gap is at most -32 + 15); each trial
    // taken hands its estimate on with the answer.
    static_assert(((LOWEST_TRIAL - LOWEST_CODED_INDEX) >> 1) <= 0);
    int answer_estimate = all_in_zero;
    // Six trials written out, each taking its step or not by arithmetic: whether a trial
    // reaches the threshold depends on the signal, and its branch would be missed.
#pragma GCC unroll 6
    for (int step = 32; step > 0; step >>= 1) {
        const int trial = answer + step;
        int estimate = all_in_zero;
#pragma GCC unroll 7
        for (int k = 1; k <= 7; ++k) estimate += estimate_steps.step[k] * at_most[trial - 2 * k];
        QUELLMARK_CHECK_SHORTCUT("categorization", estimate,
                                 reference::offset_estimate(region_power_idx, region_count, static_cast<Fix16>(trial)));
        const int taken = -static_cast<int>(estimate >= threshold);
        answer += step & taken;
        answer_estimate ^= (estimate ^ answer_estimate) & taken;
    }
    result.category_offset = static_cast<Fix16>(answer);
    result.offset_estimate = answer_estimate;
    QUELLMARK_CHECK_SHORTCUT("categorization", answer_estimate,
                             static_cast<int>(reference::offset_estimate(region_power_idx, region_count,
                                                                         result.category_offset)));
    return result;
}

namespace {

// The balance search by levels of bias. A region's bias for category c is g - 2 c, where
// g = offset - index is its gap; a rich step takes the smallest bias (the lowest region
// among equals) and raises it by 2, a lean step the largest (the highest region) and
// lowers it by 2. So each side takes its biases in order, a level at a time: rich ones
// upwards from 0 (the smallest any region starts at), lean ones downwards from 1, and
// within a level the regions in order. A region has a rich bias b (a category in 1 .. 7
// at b) when g - b is one of 2, 4 .. 14, a lean one (a category in 0 .. 6) when g - b is
// one of 0, 2 .. 12: each level's regions are a 32-bit mask made from the masks of the
// regions of each gap, and the next level of the same parity differs by one gap at each
// end. No search over the regions, and no comparison to predict but the level's end.
constexpr int LOWEST_GAP = LOWEST_TRIAL - HIGHEST_CODED_INDEX;
constexpr int HIGHEST_GAP = HIGHEST_TRIAL - LOWEST_CODED_INDEX;
static_assert(MAX_REGIONS <= 32);
// The rich levels run from 0 to HIGHEST_GAP - 2, the lean ones from 1 down to
// LOWEST_GAP - 12. A step to the next level reads the gaps 2 and 16 above the level it
// leaves (rich), or 12 above and 2 below (lean); the gaps beyond the table hold no region
// and read as its empty ends.
constexpr int HIGHEST_RICH_LEVEL = HIGHEST_GAP - 2;
constexpr int LOWEST_LEAN_LEVEL = LOWEST_GAP - 12;
constexpr int NO_GAP_ABOVE = HIGHEST_GAP + 1;
constexpr int NO_GAP_BELOW = LOWEST_GAP - 1;
static_assert(HIGHEST_RICH_LEVEL - 1 + 2 <= HIGHEST_GAP && LOWEST_LEAN_LEVEL + 1 + 12 >= LOWEST_GAP);

// Each gap's category in categorization 0, looked up rather than clamped: the clamp is
// two compares per region (two branches without conditional moves). 32-bit entries: no
// sign extension on the loads.
struct GapCategories {
    int category[HIGHEST_GAP - LOWEST_GAP + 1];
};
constexpr GapCategories make_gap_categories() {
    GapCategories table{};
    for (int gap = LOWEST_GAP; gap <= HIGHEST_GAP; ++gap) table.category[gap - LOWEST_GAP] = limit_category(gap >> 1);
    return table;
}
inline constexpr GapCategories gap_categories = make_gap_categories();

constexpr int min_int(int a, int b) { return a < b ? a : b; }
constexpr int max_int(int a, int b) { return a > b ? a : b; }

// Neither side of the balance search runs out of regions in the frames coded here
// (MAX_REGIONS regions in FRAME_BITS), so the walks' returns for a side with no region
// left never run: they would take a region past category 0 or 7, beyond the estimate
// table. (14 regions in a frame this large can run the rich side out, 14 loud regions with
// 917 bits left for one; this program never codes such a frame.) Before a step that finds
// no region, at most MAX_CATEGORIZATIONS - 2 steps were taken, each moving one category by
// one, which changes a region's estimate by at most the largest estimate step.
//  - No rich region left: every rich category is 0 and the lean ones sum to at most that
//    many steps, so both sides' estimate is above twice the largest budget: a lean step.
//  - No lean region left: every lean category is 7 and the rich ones lie at most that
//    many steps below 7, so both sides' estimate is at most twice the smallest budget: a
//    rich step.
// bits_left is at most the frame, and at least the frame less the power codes and the
// categorization number, which the frame packer holds in 16 bits each.
constexpr bool balance_sides_never_run_out() {
    constexpr int STEPS_BEFORE = MAX_CATEGORIZATIONS - 2;
    int largest_step = 0;
    for (int k = 1; k < 8; ++k) largest_step = max_int(largest_step, -estimate_steps.step[k]);
    const int pivot = budget_pivot(MAX_REGIONS);
    const int smallest_budget = category_budget(FRAME_BITS - 16 * (MAX_REGIONS + 1), pivot);
    const int largest_budget = category_budget(FRAME_BITS, pivot);
    const int all_rich = MAX_REGIONS * category_bit_estimate[0];
    const int all_lean = MAX_REGIONS * category_bit_estimate[7];
    const bool rich_side_supplied = all_rich + (all_rich - STEPS_BEFORE * largest_step) > 2 * largest_budget;
    const bool lean_side_supplied = all_lean + (all_lean + STEPS_BEFORE * largest_step) <= 2 * smallest_budget;
    return rich_side_supplied && lean_side_supplied;
}
static_assert(balance_sides_never_run_out());

// One side's walk: the regions of its current level and of the next one, which has the
// other parity. The regions of the level not taken yet are kept apart, in a register.
struct LevelWalk {
    std::uint32_t level_regions;
    std::uint32_t next_regions;
    int level;
};

// Moves a walk whose level is used up to the next level that holds a region, and returns
// that level's regions (none taken yet). With no region left on that side (which
// balance_sides_never_run_out rules out for the frames coded here), returns the region of
// that side's step before (region 0 before its first), as the operators would. The rare
// path (most frames stay on their first two levels), out of line: the steps' own values
// keep their registers.
[[gnu::noinline]] std::uint32_t next_rich_level(LevelWalk& walk, const std::uint32_t* regions_at_gap,
                                                int previous_region) {
    std::uint32_t untaken = 0;
    while (untaken == 0 && walk.level < HIGHEST_RICH_LEVEL) {
        const std::uint32_t after_next = (walk.level_regions & ~regions_at_gap[walk.level + 2]) |
                                         regions_at_gap[min_int(walk.level + 16, NO_GAP_ABOVE)];
        walk.level_regions = walk.next_regions;
        walk.next_regions = after_next;
        untaken = walk.level_regions;
        ++walk.level;
    }
    return untaken != 0 ? untaken : std::uint32_t{1} << previous_region;
}

[[gnu::noinline]] std::uint32_t next_lean_level(LevelWalk& walk, const std::uint32_t* regions_at_gap,
                                                int previous_region) {
    std::uint32_t untaken = 0;
    while (untaken == 0 && walk.level > LOWEST_LEAN_LEVEL) {
        const std::uint32_t after_next = (walk.level_regions & ~regions_at_gap[walk.level + 12]) |
                                         regions_at_gap[max_int(walk.level - 2, NO_GAP_BELOW)];
        walk.level_regions = walk.next_regions;
        walk.next_regions = after_next;
        untaken = walk.level_regions;
        --walk.level;
    }
    return untaken != 0 ? untaken : std::uint32_t{1} << previous_region;
}

// The checks' copy of 16-bit categories as the operator reference takes them.
struct CategoryInts {
    int value[MAX_REGIONS];
};
[[maybe_unused]] inline CategoryInts as_ints(const Fix16* category, int region_count) {
    CategoryInts ints{};
    for (int r = 0; r < region_count; ++r) ints.value[r] = category[r];
    return ints;
}

}  // namespace

void build_balance_order(const Fix16 region_power_idx[MAX_REGIONS], int region_count,
                         CategoryOffset offset, Fix16 region_category[MAX_REGIONS],
                         Fix16 balance_order[MAX_CATEGORIZATIONS - 1]) {
    const int count = categorization_count(region_count);
    // The rich side's categories are categorization 0 when it is done: kept in place.
    Fix16* const rich_category = region_category;
    int lean_category[MAX_REGIONS];
    Fix16 balance_work[2 * MAX_CATEGORIZATIONS];

    std::uint32_t regions_of_gap[NO_GAP_ABOVE - NO_GAP_BELOW + 1];
    std::uint32_t* const regions_at_gap = regions_of_gap - NO_GAP_BELOW;
#pragma GCC unroll 8
    for (int g = NO_GAP_BELOW; g <= NO_GAP_ABOVE; ++g) regions_at_gap[g] = 0;

    const int* const category_at_gap = gap_categories.category - LOWEST_GAP;
    std::uint32_t region_bit = 1;
    for (int r = 0; r < region_count; ++r) {
        const int gap = offset.category_offset - region_power_idx[r];
        const int category = category_at_gap[gap];
        QUELLMARK_CHECK_SHORTCUT("categorization", category,
                                 reference::limited_category(offset.category_offset, region_power_idx[r]));
        rich_category[r] = static_cast<Fix16>(category);
        lean_category[r] = category;
        regions_at_gap[gap] |= region_bit;
        region_bit <<= 1;
    }

    LevelWalk rich{0, 0, 0};
    LevelWalk lean{0, 0, 1};
#pragma GCC unroll 7
    for (int k = 0; k < 7; ++k) {
        rich.level_regions |= regions_at_gap[2 + 2 * k];
        rich.next_regions |= regions_at_gap[3 + 2 * k];
        lean.level_regions |= regions_at_gap[1 + 2 * k];
        lean.next_regions |= regions_at_gap[2 * k];
    }
    std::uint32_t rich_untaken = rich.level_regions;
    std::uint32_t lean_untaken = lean.level_regions;

    // Only the sum of the two sides' estimates decides a step.
    int both_sides_bits = 2 * offset.offset_estimate;
    int rich_cursor = count;
    int lean_cursor = count;
    const int twice_budget = 2 * offset.category_budget;

    for (int steps_left = count - 1; steps_left > 0; --steps_left) {
        if (both_sides_bits <= twice_budget) {
            // Rich step: one more category step of bits where the bias is smallest.
            if (rich_untaken == 0) {
                rich_untaken = next_rich_level(rich, regions_at_gap, rich_cursor < count ? balance_work[rich_cursor] : 0);
            }
            const int rich_region = __builtin_ctz(rich_untaken);
            rich_untaken &= rich_untaken - 1;
            QUELLMARK_CHECK_SHORTCUT("categorization", rich_region,
                                     reference::rich_choice(offset.category_offset, region_power_idx,
                                                            as_ints(rich_category, region_count).value,
                                                            region_count,
                                                            rich_cursor < count ? balance_work[rich_cursor] : 0));
            balance_work[--rich_cursor] = static_cast<Fix16>(rich_region);
            const int category = rich_category[rich_region];
            both_sides_bits -= estimate_steps.step[category];
            rich_category[rich_region] = static_cast<Fix16>(category - 1);
        } else {
            // Lean step: one category step fewer where the bias is largest.
            if (lean_untaken == 0) {
                lean_untaken = next_lean_level(lean, regions_at_gap, lean_cursor > count ? balance_work[lean_cursor - 1] : 0);
            }
            const int above = __builtin_clz(lean_untaken);
            const int lean_region = 31 ^ above;  // the highest set bit
            lean_untaken &= 0x7FFFFFFFu >> above;  // the regions below it
            QUELLMARK_CHECK_SHORTCUT("categorization", lean_region,
                                     reference::lean_choice(offset.category_offset, region_power_idx, lean_category,
                                                            region_count,
                                                            lean_cursor > count ? balance_work[lean_cursor - 1] : 0));
            balance_work[lean_cursor++] = static_cast<Fix16>(lean_region);
            const int category = lean_category[lean_region] + 1;
            both_sides_bits += estimate_steps.step[category];
            lean_category[lean_region] = category;
        }
    }

    // The order a pair of entries at a time (one 32-bit move, no operand-size prefix).
    const Fix16* const order = balance_work + rich_cursor;
    int i = 0;
    for (; i + 2 <= count - 1; i += 2) {
        std::uint32_t pair;
        std::memcpy(&pair, order + i, sizeof pair);
        std::memcpy(balance_order + i, &pair, sizeof pair);
    }
    if (i < count - 1) balance_order[i] = order[i];
}

Fix16 start_categorization(Fix16 region_category[MAX_REGIONS], const Fix16 balance_order[MAX_CATEGORIZATIONS - 1],
                           int region_count) {
    const int middle = categorization_count(region_count) / 2 - 1;
    for (int i = 0; i < middle; ++i) ++region_category[balance_order[i]];
    return static_cast<Fix16>(middle);
}

}  // namespace QUELLMARK_BUILD
