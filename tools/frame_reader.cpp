// The frame reader. It shares only the constant code tables with the encoder: the
// categorization is derived here again, so that a fault in the encoder's own
// categorization or packing shows up as a frame that does not parse.
#include "tools/frame_reader.h"

#include <cstdarg>
#include <cstdio>

#include "encoder/tables.h"
#include "tools/code_trees.h"

namespace quellmark_tools {

namespace {

namespace tables = quellmark_native;

constexpr int BALANCE_STEPS = 31;

FrameReport& fail(FrameReport& report, std::int32_t bit, const char* format, ...) {
    report.ok = false;
    report.error_bit = bit;
    va_list args;
    va_start(args, format);
    std::vsnprintf(report.message, sizeof report.message, format, args);
    va_end(args);
    return report;
}

// A region's category for a given offset: half the distance from its power index
// to the offset, rounded down, kept to 0 .. 7.
std::int32_t category_for(std::int32_t offset, std::int32_t power_idx) {
    const std::int32_t difference = offset - power_idx;
    std::int32_t category = difference >= 0 ? difference / 2 : -((1 - difference) / 2);
    if (category < 0) category = 0;
    if (category > 7) category = 7;
    return category;
}

std::int32_t estimate_bits(const std::int32_t categories[REGION_COUNT]) {
    std::int32_t sum = 0;
    for (int r = 0; r < REGION_COUNT; ++r) sum += tables::category_bit_estimate[categories[r]];
    return sum;
}

}  // namespace

Categorizations derive_categorizations(const std::int32_t region_power_idx[REGION_COUNT], std::int32_t bits_left) {
    Categorizations result = {};

    // Bits above 640 count only five eighths towards the estimate the categories aim at.
    const std::int32_t excess = bits_left - 640;
    result.category_budget = excess > 0 ? 640 + (excess * 5) / 8 : bits_left;

    // The largest offset in -32 .. 31 whose estimate still reaches budget - 32:
    // the estimate falls as the offset rises, so bisection finds it.
    const std::int32_t threshold = result.category_budget - 32;
    std::int32_t offset = -32;
    for (std::int32_t step = 32; step > 0; step /= 2) {
        const std::int32_t trial = offset + step;
        std::int32_t categories[REGION_COUNT];
        for (int r = 0; r < REGION_COUNT; ++r) categories[r] = category_for(trial, region_power_idx[r]);
        if (estimate_bits(categories) >= threshold) offset = trial;
    }
    result.category_offset = offset;

    // Two searches from the same start: the rich one lowers one category per step,
    // the lean one raises one; each step goes to whichever side keeps the two
    // estimates together closest to twice the budget.
    std::int32_t rich[REGION_COUNT];
    std::int32_t lean[REGION_COUNT];
    for (int r = 0; r < REGION_COUNT; ++r) rich[r] = lean[r] = category_for(offset, region_power_idx[r]);
    std::int32_t rich_bits = estimate_bits(rich);
    std::int32_t lean_bits = rich_bits;
    std::int32_t rich_choices[BALANCE_STEPS];
    std::int32_t lean_choices[BALANCE_STEPS];
    int rich_count = 0;
    int lean_count = 0;
    result.complete = true;

    for (int step = 0; step < BALANCE_STEPS; ++step) {
        if (rich_bits + lean_bits <= 2 * result.category_budget) {
            // The region that most deserves more bits: smallest bias, lowest region on ties.
            int chosen = -1;
            std::int32_t best = 99;
            for (int r = 0; r < REGION_COUNT; ++r) {
                if (rich[r] == 0) continue;
                const std::int32_t bias = offset - region_power_idx[r] - 2 * rich[r];
                if (bias < best) {
                    best = bias;
                    chosen = r;
                }
            }
            if (chosen < 0) {
                result.complete = false;
                return result;
            }
            rich_bits += tables::category_bit_estimate[rich[chosen] - 1] - tables::category_bit_estimate[rich[chosen]];
            --rich[chosen];
            rich_choices[rich_count++] = chosen;
        } else {
            // The region that can best give up bits: largest bias, highest region on ties.
            int chosen = -1;
            std::int32_t best = -99;
            for (int r = REGION_COUNT - 1; r >= 0; --r) {
                if (lean[r] == 7) continue;
                const std::int32_t bias = offset - region_power_idx[r] - 2 * lean[r];
                if (bias > best) {
                    best = bias;
                    chosen = r;
                }
            }
            if (chosen < 0) {
                result.complete = false;
                return result;
            }
            lean_bits += tables::category_bit_estimate[lean[chosen] + 1] - tables::category_bit_estimate[lean[chosen]];
            ++lean[chosen];
            lean_choices[lean_count++] = chosen;
        }
    }

    // Categorization 0 is where the rich search ended; walking up the family first
    // undoes the rich steps (latest first), then repeats the lean steps in order.
    for (int r = 0; r < REGION_COUNT; ++r) result.first_categories[r] = rich[r];
    int k = 0;
    for (int i = rich_count - 1; i >= 0; --i) result.balance_order[k++] = rich_choices[i];
    for (int i = 0; i < lean_count; ++i) result.balance_order[k++] = lean_choices[i];
    return result;
}

FrameReport read_frame(const std::uint8_t frame_bytes[FRAME_BYTES]) {
    FrameReport report = {};
    report.ok = true;
    report.error_bit = -1;
    report.power_bits = -1;
    report.categorization_index = -1;
    report.region_bits = -1;
    report.fill_bits = -1;
    for (int r = 0; r < REGION_COUNT; ++r) {
        report.region_power_idx[r] = -1;
        report.region_category[r] = -1;
        report.region_bit_count[r] = -1;
    }

    BitCursor cursor = {frame_bytes, 0};

    // Region powers. The fixed fields end by bit 5 + 27 * 16 + 5 = 442 at the latest,
    // so they cannot run off the frame.
    const std::int32_t region0_code = read_bits(cursor, REGION0_POWER_BITS);
    if (region0_code == 0) return fail(report, 0, "region 0 power code 0 stands for no index of -6..24");
    report.region_power_idx[0] = region0_code - 7;
    for (int r = 1; r < REGION_COUNT; ++r) {
        const std::int32_t start = cursor.position;
        std::int32_t column = 0;
        if (read_power_code(cursor, r, column) != Decode::found) {
            return fail(report, start, "region %d power code matches no code word", r);
        }
        const std::int32_t index = report.region_power_idx[r - 1] + column - 12;
        if (index < -15 || index > 24) {
            return fail(report, start, "region %d power index %d is outside -15..24", r, static_cast<int>(index));
        }
        report.region_power_idx[r] = index;
    }
    report.power_bits = cursor.position;
    report.categorization_index = read_bits(cursor, CATEGORIZATION_FIELD_BITS);
    const std::int32_t bits_left = FRAME_BITS - report.power_bits - CATEGORIZATION_FIELD_BITS;

    // The categories of the categorization the frame names.
    const Categorizations family = derive_categorizations(report.region_power_idx, bits_left);
    if (!family.complete) {
        return fail(report, report.power_bits, "the region powers leave a balance step with no region to move");
    }
    for (int r = 0; r < REGION_COUNT; ++r) report.region_category[r] = family.first_categories[r];
    for (int i = 0; i < report.categorization_index; ++i) ++report.region_category[family.balance_order[i]];
    for (int r = 0; r < REGION_COUNT; ++r) {
        if (report.region_category[r] > NO_CODE_CATEGORY) {
            return fail(report, report.power_bits, "categorization %d puts region %d above category 7",
                        static_cast<int>(report.categorization_index), r);
        }
    }

    // Region codes: every vector's code word, then one sign bit per nonzero level.
    // Only categorization 31 may overrun the frame; its codes are then cut at the end.
    const std::int32_t region_start = cursor.position;
    const bool may_be_cut = report.categorization_index == 31;
    for (int r = 0; r < REGION_COUNT; ++r) report.region_bit_count[r] = 0;
    for (int r = 0; r < REGION_COUNT && !report.cut; ++r) {
        const std::int32_t category = report.region_category[r];
        if (category == NO_CODE_CATEGORY) continue;
        const std::int32_t start = cursor.position;
        for (int v = 0; v < tables::vectors_per_region[category]; ++v) {
            const std::int32_t code_start = cursor.position;
            std::int32_t vector_index = 0;
            const Decode decoded = read_vector_code(cursor, category, vector_index);
            if (decoded == Decode::no_match) {
                return fail(report, code_start, "region %d (category %d) vector %d matches no code word", r,
                            static_cast<int>(category), v);
            }
            if (decoded == Decode::found && vector_index == AMBIGUOUS_CODE) {
                return fail(report, code_start,
                            "region %d (category %d) vector %d: the code word stands for vectors with "
                            "different numbers of sign bits",
                            r, static_cast<int>(category), v);
            }
            const std::int32_t sign_count = decoded == Decode::found ? nonzero_levels(category, vector_index) : 0;
            if (decoded == Decode::frame_end || cursor.position + sign_count > FRAME_BITS) {
                if (!may_be_cut) {
                    return fail(report, FRAME_BITS,
                                "frame ends inside region %d (category %d) vector %d, and only "
                                "categorization 31 may be cut",
                                r, static_cast<int>(category), v);
                }
                report.cut = true;
                cursor.position = FRAME_BITS;
                break;
            }
            cursor.position += sign_count;
        }
        report.region_bit_count[r] = cursor.position - start;
    }
    report.region_bits = cursor.position - region_start;

    for (std::int32_t bit = cursor.position; bit < FRAME_BITS; ++bit) {
        if (bit_at(frame_bytes, bit) == 0) {
            return fail(report, bit, "fill bit %d is 0 (the region codes end at bit %d)", static_cast<int>(bit),
                        static_cast<int>(cursor.position));
        }
    }
    report.fill_bits = FRAME_BITS - cursor.position;
    return report;
}

}  // namespace quellmark_tools
