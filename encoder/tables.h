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
// their values; the bounds that the transform derives from them are in dct_iv_bounds.h.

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
