#include "tools/code_trees.h"

#include "encoder/tables.h"

namespace quellmark_tools {

namespace {

namespace tables = quellmark_native;

constexpr int MAX_CODE_BITS = 16;

// A tree node holds one link per bit value: 0 is no link (no code word goes that way), a
// positive value the index of the next node, a negative value a leaf with payload
// -(link + 1). A power-code leaf carries its table column, a vector-code leaf its vector
// index.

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

// Adds one code word. A word that a shorter word already covers, or that would cover
// longer ones, is left out: the tables are prefix codes, so this never happens. A word
// already present keeps its first payload where the same bits follow either payload
// (vectors of a category, vector_category 0 .. 6, with as many sign bits); otherwise it
// is marked ambiguous.
void insert_code(CodeTrees& trees, std::int32_t root, int length, std::uint32_t code, std::int32_t payload,
                 int vector_category) {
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
    } else if (is_leaf(last)) {
        const std::int32_t kept = leaf_payload(last);
        const bool same_bits_follow = vector_category >= 0 && kept != AMBIGUOUS_CODE &&
                                      nonzero_levels(vector_category, kept) == nonzero_levels(vector_category, payload);
        if (kept != payload && !same_bits_follow) last = leaf_link(AMBIGUOUS_CODE);
    }
}

void build_code_trees(CodeTrees& trees) {
    trees.node_count = 0;
    new_node(trees);  // node 0 stands for "no link" and is never reached
    trees.power_root[0] = 0;
    for (int region = 1; region < REGION_COUNT; ++region) {
        trees.power_root[region] = new_node(trees);
        for (int column = 0; column < POWER_DIFF_COLUMNS; ++column) {
            insert_code(trees, trees.power_root[region], tables::power_diff_len_table[region][column],
                        tables::power_diff_code_table[region][column], column, -1);
        }
    }
    // In increasing index order, so that a shared word keeps its smallest index.
    for (int category = 0; category < VECTOR_CATEGORIES; ++category) {
        trees.vector_root[category] = new_node(trees);
        for (int index = 0; index < tables::vq_table_size[category]; ++index) {
            insert_code(trees, trees.vector_root[category], tables::vq_length_tables[category][index],
                        tables::vq_code_tables[category][index], index, category);
        }
    }
}

const CodeTrees& code_trees() {
    static CodeTrees trees;
    static const bool built = (build_code_trees(trees), true);
    (void)built;
    return trees;
}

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

}  // namespace

int bit_at(const std::uint8_t* bytes, std::int32_t position) { return (bytes[position / 8] >> (7 - position % 8)) & 1; }

std::int32_t read_bits(BitCursor& cursor, int n) {
    std::int32_t value = 0;
    for (int i = 0; i < n; ++i) value = (value << 1) | bit_at(cursor.bytes, cursor.position++);
    return value;
}

Decode read_power_code(BitCursor& cursor, int region, std::int32_t& column) {
    const CodeTrees& trees = code_trees();
    return decode_code(trees, trees.power_root[region], cursor, column);
}

Decode read_vector_code(BitCursor& cursor, int category, std::int32_t& vector_index) {
    const CodeTrees& trees = code_trees();
    return decode_code(trees, trees.vector_root[category], cursor, vector_index);
}

int nonzero_levels(int category, std::int32_t vector_index) {
    const int radix = tables::max_level[category] + 1;
    int count = 0;
    for (int i = 0; i < tables::coefs_per_vector[category]; ++i) {
        if (vector_index % radix != 0) ++count;
        vector_index /= radix;
    }
    return count;
}

}  // namespace quellmark_tools
