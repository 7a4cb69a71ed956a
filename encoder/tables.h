// The encoder's constant tables. Every build has its own copy (they live in the
// build's namespace), with the same contents in every build.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "encoder/category_tables.h"
#include "encoder/formula_tables.h"
#include "encoder/transform_tables.h"
#include "fixedpoint/basic_operators.h"

namespace QUELLMARK_BUILD {

// The transform tables (window, DCT-IV core and rotations), rms_inverse and the
// per-category constants are defined in the headers above, where the compiler can see
// their values.

// Bounds the transform's plain arithmetic relies on, computed from the tables so that
// a changed table moves the bound with it: the largest sum of magnitudes in a column of
// core_matrix, and the largest |c| + |s| of a rotation pair (about 29828 * sqrt 2).
constexpr int magnitude_of(Fix16 value) { return value < 0 ? -value : value; }

constexpr int largest_core_column_weight() {
    int largest = 0;
    for (int k = 0; k < 10; ++k) {
        int column = 0;
        for (int i = 0; i < 10; ++i) column += magnitude_of(core_matrix[10 * i + k]);
        largest = column > largest ? column : largest;
    }
    return largest;
}

template <int L>
constexpr int largest_rotation_pair_weight(const Fix16 (&table)[L]) {
    int largest = 0;
    for (int j = 0; j < L; j += 2) {
        const int pair = magnitude_of(table[j]) + magnitude_of(table[j + 1]);
        largest = pair > largest ? pair : largest;
    }
    return largest;
}

constexpr int largest_of(std::initializer_list<int> values) {
    int largest = 0;
    for (const int v : values) largest = v > largest ? v : largest;
    return largest;
}

inline constexpr int CORE_WEIGHT_LIMIT = largest_core_column_weight();
inline constexpr int ROTATION_WEIGHT_LIMIT =
    largest_of({largest_rotation_pair_weight(rotation_20), largest_rotation_pair_weight(rotation_40),
                largest_rotation_pair_weight(rotation_80), largest_rotation_pair_weight(rotation_160),
                largest_rotation_pair_weight(rotation_320), largest_rotation_pair_weight(rotation_640)});

// The plain paths read the core rows as columns and negate rotation entries with a
// plain minus; both are exact only while the matrix is symmetric and no entry is -32768.
constexpr bool core_matrix_is_symmetric() {
    for (int i = 0; i < 10; ++i) {
        for (int k = 0; k < 10; ++k) {
            if (core_matrix[10 * i + k] != core_matrix[10 * k + i]) return false;
        }
    }
    return true;
}
static_assert(core_matrix_is_symmetric());

template <int L>
constexpr bool negates_exactly(const Fix16 (&table)[L]) {
    for (const Fix16 entry : table) {
        if (entry == -32768) return false;
    }
    return true;
}
static_assert(negates_exactly(rotation_20) && negates_exactly(rotation_40) && negates_exactly(rotation_80) &&
              negates_exactly(rotation_160) && negates_exactly(rotation_320) && negates_exactly(rotation_640));

// Region-power codes, indexed [region][difference + 12].
extern const Fix16 power_diff_len_table[28][24];
extern const std::uint16_t power_diff_code_table[28][24];

// Vector Huffman codes of categories 0 .. 6, indexed by vector_index.
extern const Fix16* const vq_length_tables[7];
extern const std::uint16_t* const vq_code_tables[7];
inline constexpr int vq_table_size[7] = {196, 100, 49, 625, 256, 243, 32};
// The same tables by name, for code that knows its category when it is compiled: their
// addresses are then constants, not loads.
extern const Fix16 vq_lengths_cat0[196], vq_lengths_cat1[100], vq_lengths_cat2[49], vq_lengths_cat3[625],
    vq_lengths_cat4[256], vq_lengths_cat5[243], vq_lengths_cat6[32];
extern const std::uint16_t vq_codes_cat0[196], vq_codes_cat1[100], vq_codes_cat2[49], vq_codes_cat3[625],
    vq_codes_cat4[256], vq_codes_cat5[243], vq_codes_cat6[32];

}  // namespace QUELLMARK_BUILD
