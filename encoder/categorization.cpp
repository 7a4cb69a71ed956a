// Categorization: from the coded region powers and the bits left, derive an ordered
// family of categorizations (categorization 0 plus balance_order) and start the rate
// control at the middle one.
#include "encoder/encoder.h"
#include "encoder/tables.h"

namespace QUELLMARK_BUILD {

namespace {

Fix16 limit_category(Fix16 category) {
    if (category < 0) return 0;
    if (category > 7) return 7;
    return category;
}

Fix16 initial_category(Fix16 offset, Fix16 power_idx) { return limit_category(shr(sub(offset, power_idx), 1)); }

Fix16 category_bias(Fix16 offset, Fix16 power_idx, Fix16 category) {
    return sub(sub(offset, power_idx), shl(category, 1));
}

}  // namespace

CategoryOffset find_category_offset(const Fix16 region_power_idx[MAX_REGIONS], int region_count,
                                    Fix16 bits_left) {
    // Above the pivot only five eighths of the extra bits count toward the budget.
    const Fix16 pivot = region_count == 14 ? Fix16{320} : Fix16{640};
    CategoryOffset result;
    const Fix16 excess = sub(bits_left, pivot);
    result.category_budget = excess > 0 ? add(pivot, shr(wrap16(excess * 5), 3)) : bits_left;

    // Bisection for the largest offset whose estimate reaches the threshold.
    Fix16 answer = -32;
    Fix16 step = 32;
    const Fix16 threshold = sub(result.category_budget, 32);
    Fix16 trial;
    for (;;) {
        trial = add(answer, step);
        Fix16 estimate = 0;
        for (int r = 0; r < region_count; ++r) {
            estimate = add(estimate, category_bit_estimate[initial_category(trial, region_power_idx[r])]);
        }
        if (sub(estimate, threshold) < 0) trial = answer;
        step = shr(step, 1);
        if (step <= 0) break;
        answer = trial;
    }
    result.category_offset = trial;
    return result;
}

void build_balance_order(const Fix16 region_power_idx[MAX_REGIONS], int region_count,
                         CategoryOffset offset, Fix16 region_category[MAX_REGIONS],
                         Fix16 balance_order[MAX_CATEGORIZATIONS - 1]) {
    const int count = categorization_count(region_count);
    Fix16 rich_category[MAX_REGIONS];
    Fix16 lean_category[MAX_REGIONS];
    Fix16 balance_work[2 * MAX_CATEGORIZATIONS];

    Fix16 initial_bits = 0;
    for (int r = 0; r < region_count; ++r) {
        const Fix16 category = initial_category(offset.category_offset, region_power_idx[r]);
        rich_category[r] = category;
        lean_category[r] = category;
        initial_bits = add(initial_bits, category_bit_estimate[category]);
    }

    Fix16 rich_bits = initial_bits;
    Fix16 lean_bits = initial_bits;
    Fix16 rich_cursor = static_cast<Fix16>(count);
    Fix16 lean_cursor = static_cast<Fix16>(count);
    Fix16 rich_region = 0;
    Fix16 lean_region = 0;
    const Fix16 twice_budget = shl(offset.category_budget, 1);

    for (int step = 0; step < count - 1; ++step) {
        if (sub(add(rich_bits, lean_bits), twice_budget) <= 0) {
            // Rich step: one more category step of bits where the bias is smallest.
            Fix16 best = 99;
            for (int r = 0; r < region_count; ++r) {
                if (rich_category[r] <= 0) continue;
                const Fix16 bias = category_bias(offset.category_offset, region_power_idx[r], rich_category[r]);
                if (sub(bias, best) < 0) {
                    best = bias;
                    rich_region = static_cast<Fix16>(r);
                }
            }
            rich_cursor = sub(rich_cursor, 1);
            balance_work[rich_cursor] = rich_region;
            rich_bits = sub(rich_bits, category_bit_estimate[rich_category[rich_region]]);
            rich_category[rich_region] = sub(rich_category[rich_region], 1);
            rich_bits = add(rich_bits, category_bit_estimate[rich_category[rich_region]]);
        } else {
            // Lean step: one category step fewer where the bias is largest.
            Fix16 best = -99;
            for (int r = region_count - 1; r >= 0; --r) {
                if (lean_category[r] >= 7) continue;
                const Fix16 bias = category_bias(offset.category_offset, region_power_idx[r], lean_category[r]);
                if (sub(bias, best) > 0) {
                    best = bias;
                    lean_region = static_cast<Fix16>(r);
                }
            }
            balance_work[lean_cursor] = lean_region;
            lean_cursor = add(lean_cursor, 1);
            lean_bits = sub(lean_bits, category_bit_estimate[lean_category[lean_region]]);
            lean_category[lean_region] = add(lean_category[lean_region], 1);
            lean_bits = add(lean_bits, category_bit_estimate[lean_category[lean_region]]);
        }
    }

    for (int r = 0; r < region_count; ++r) region_category[r] = rich_category[r];
    for (int i = 0; i < count - 1; ++i) balance_order[i] = balance_work[rich_cursor + i];
}

Fix16 start_categorization(Fix16 region_category[MAX_REGIONS], const Fix16 balance_order[MAX_CATEGORIZATIONS - 1],
                           int region_count) {
    const int middle = categorization_count(region_count) / 2 - 1;
    for (int i = 0; i < middle; ++i) {
        region_category[balance_order[i]] = add(region_category[balance_order[i]], 1);
    }
    return static_cast<Fix16>(middle);
}

}  // namespace QUELLMARK_BUILD
