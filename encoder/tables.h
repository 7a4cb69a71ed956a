// The encoder's constant tables. Every build has its own copy (they live in the
// build's namespace), with the same contents in every build.
#pragma once

#include <cstdint>

#include "encoder/category_tables.h"
#include "encoder/formula_tables.h"
#include "encoder/transform_tables.h"
#include "fixedpoint/basic_operators.h"

namespace QUELLMARK_BUILD {

// The transform tables (window, DCT-IV core and rotations), rms_inverse and the
// per-category constants are defined in the headers above, where the compiler can see
// their values.

// Bounds the transform's plain arithmetic relies on: the largest sum of magnitudes in a
// column of core_matrix, and the largest |c| + |s| of a rotation pair (about 29828 * sqrt 2).
inline constexpr int CORE_WEIGHT_LIMIT = 68505;
inline constexpr int ROTATION_WEIGHT_LIMIT = 42200;

// Region-power codes, indexed [region][difference + 12].
extern const Fix16 power_diff_len_table[28][24];
extern const std::uint16_t power_diff_code_table[28][24];

// Vector Huffman codes of categories 0 .. 6, indexed by vector_index.
extern const Fix16* const vq_length_tables[7];
extern const std::uint16_t* const vq_code_tables[7];
inline constexpr int vq_table_size[7] = {196, 100, 49, 625, 256, 243, 32};

}  // namespace QUELLMARK_BUILD
