// The frame reader. It shares only the constant code tables with the encoder: the
// categorization is derived here again, so that a fault in the encoder's own
// categorization or packing shows up as a frame that does not parse.
#include "tools/frame_reader.h"

#include <cstdarg>
#include <cstdio>

#include "encoder/tables.h"

namespace quellmark_tools {

namespace {

namespace tables = quellmark_native;

constexpr int POWER_DIFF_COLUMNS = 24;
constexpr int REGION0_POWER_BITS = 5;
constexpr int VECTOR_CATEGORIES = 7;  // category 7 has no code
constexpr int NO_CODE_CATEGORY = 7;
constexpr int BALANCE_STEPS = 31;
constexpr int MAX_CODE_BITS = 16;

// --- Prefix-code trees, built once from the code tables ---
//
// A tree node holds one link per bit value: 0 is no link (no code word goes that
// way), a positive value the index of the next node, a negative value a leaf with
// payload -(link + 1). A power-code leaf carries its table column (difference + 12);
// a vector-code leaf carries the number of sign bits that follow the code word.

constexpr std::int32_t AMBIGUOUS_SIGN_COUNT = 99;

constexpr int power_code_entries = (REGION_COUNT - 1) * POWER_DIFF_COLUMNS;
constexpr int vector_code_entries = [] {
    int sum = 0;
    for (int size : tables::vq_table_size) sum += size;
    return sum;
}();
// Every code word adds at most MAX_CODE_BITS nodes; the roots come on top.
constexpr int MAX_TREE_NODES =
    (power_code_entries + vector_code_entries) * MAX_CODE_BITS + REGION_COUNT + VECTOR_CATEGORIES;

struct TreeNode {
    std::int32_t link[2];
};

struct CodeTrees {
    TreeNode nodes[MAX_TREE_NODES];
    std::int32_t node_count;
    std::int32_t power_root[REGION_COUNT];  // rows 1 .. 27; row 0 has no code
    std::int32_t vector_root[VECTOR_CATEGORIES];
};

std::int32_t leaf_link(std::int32_t payload) { return -(payload + 1); }
bool is_leaf(std::int32_t link) { return link < 0; }
std::int32_t leaf_payload(std::int32_t link) { return -link - 1; }

std::int32_t new_node(CodeTrees& trees) {
    if (trees.node_count >= MAX_TREE_NODES) return 0;
    const std::int32_t index = trees.node_count++;
    trees.nodes[index].link[0] = 0;
    trees.nodes[index].link[1] = 0;
    return index;
}

// Adds one code word. A word that a shorter word already covers, or that would
// cover longer ones, is left out: the tables are prefix codes, so this never happens.
// A word already present (two vectors sharing one code word) keeps its payload when
// the payloads agree and is marked ambiguous when they do not.
void insert_code(CodeTrees& trees, std::int32_t root, int length, std::uint32_t code, std::int32_t payload) {
    if (root <= 0 || length < 1 || length > MAX_CODE_BITS) return;
    std::int32_t node = root;
    for (int i = length - 1; i > 0; --i) {
        const int bit = static_cast<int>((code >> i) & 1u);
        std::int32_t next = trees.nodes[node].link[bit];
        if (is_leaf(next)) return;
        if (next == 0) {
            next = new_node(trees);
            if (next == 0) return;
            trees.nodes[node].link[bit] = next;
        }
        node = next;
    }
    std::int32_t& last = trees.nodes[node].link[code & 1u];
    if (last == 0) {
        last = leaf_link(payload);
    } else if (is_leaf(last) && leaf_payload(last) != payload) {
        last = leaf_link(AMBIGUOUS_SIGN_COUNT);
    }
}

int nonzero_levels(int category, int vector_index) {
    const int radix = tables::max_level[category] + 1;
    int count = 0;
    for (int i = 0; i < tables::coefs_per_vector[category]; ++i) {
        if (vector_index % radix != 0) ++count;
        vector_index /= radix;
    }
    return count;
}

void build_code_trees(CodeTrees& trees) {
    trees.node_count = 0;
    new_node(trees);  // node 0 stands for "no link" and is never reached
    trees.power_root[0] = 0;
    for (int region = 1; region < REGION_COUNT; ++region) {
        trees.power_root[region] = new_node(trees);
        for (int column = 0; column < POWER_DIFF_COLUMNS; ++column) {
            insert_code(trees, trees.power_root[region], tables::power_diff_len_table[region][column],
                        tables::power_diff_code_table[region][column], column);
        }
    }
    for (int category = 0; category < VECTOR_CATEGORIES; ++category) {
        trees.vector_root[category] = new_node(trees);
        for (int index = 0; index < tables::vq_table_size[category]; ++index) {
            insert_code(trees, trees.vector_root[category], tables::vq_length_tables[category][index],
                        tables::vq_code_tables[category][index], nonzero_levels(category, index));
        }
    }
}

const CodeTrees& code_trees() {
    static CodeTrees trees;
    static const bool built = (build_code_trees(trees), true);
    (void)built;
    return trees;
}

// --- Reading bits ---

struct BitCursor {
    const std::uint8_t* bytes;
    std::int32_t position;
};

int bit_at(const std::uint8_t* bytes, std::int32_t position) {
    return (bytes[position / 8] >> (7 - position % 8)) & 1;
}

// Reads n (<= 16) bits as an unsigned number; the caller has checked that they exist.
std::int32_t read_bits(BitCursor& cursor, int n) {
    std::int32_t value = 0;
    for (int i = 0; i < n; ++i) value = (value << 1) | bit_at(cursor.bytes, cursor.position++);
    return value;
}

enum class Decode { found, frame_end, no_match };

// Follows the tree from root bit by bit until a leaf; the cursor ends after the code word.
Decode decode_code(const CodeTrees& trees, std::int32_t root, BitCursor& cursor, std::int32_t& payload) {
    std::int32_t node = root;
    for (;;) {
        if (cursor.position >= FRAME_BITS) return Decode::frame_end;
        const std::int32_t link = trees.nodes[node].link[bit_at(cursor.bytes, cursor.position)];
        ++cursor.position;
        if (link == 0) return Decode::no_match;
        if (is_leaf(link)) {
            payload = leaf_payload(link);
            return Decode::found;
        }
        node = link;
    }
}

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

    const CodeTrees& trees = code_trees();
    BitCursor cursor = {frame_bytes, 0};

    // Region powers. The fixed fields end by bit 5 + 27 * 16 + 5 = 442 at the latest,
    // so they cannot run off the frame.
    const std::int32_t region0_code = read_bits(cursor, REGION0_POWER_BITS);
    if (region0_code == 0) return fail(report, 0, "region 0 power code 0 stands for no index of -6..24");
    report.region_power_idx[0] = region0_code - 7;
    for (int r = 1; r < REGION_COUNT; ++r) {
        const std::int32_t start = cursor.position;
        std::int32_t column = 0;
        if (decode_code(trees, trees.power_root[r], cursor, column) != Decode::found) {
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
            std::int32_t sign_count = 0;
            const Decode decoded = decode_code(trees, trees.vector_root[category], cursor, sign_count);
            if (decoded == Decode::no_match) {
                return fail(report, code_start, "region %d (category %d) vector %d matches no code word", r,
                            static_cast<int>(category), v);
            }
            if (decoded == Decode::found && sign_count == AMBIGUOUS_SIGN_COUNT) {
                return fail(report, code_start,
                            "region %d (category %d) vector %d: the code word stands for vectors with "
                            "different numbers of sign bits",
                            r, static_cast<int>(category), v);
            }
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
