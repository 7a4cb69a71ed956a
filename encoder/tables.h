// The encoder's constant tables. Every build has its own copy (they live in the
// build's namespace), with the same contents in every build.
#pragma once

#include <cstdint>

#include "fixedpoint/basic_operators.h"

namespace QUELLMARK_BUILD {

// Transform (window, DCT-IV core and rotations).
extern const Fix16 analysis_window[640];
extern const Fix16 core_matrix[100];
extern const Fix16 rotation_20[20];
extern const Fix16 rotation_40[40];
extern const Fix16 rotation_80[80];
extern const Fix16 rotation_160[160];
extern const Fix16 rotation_320[320];
extern const Fix16 rotation_640[640];

// Region-power codes, indexed [region][difference + 12].
extern const Fix16 power_diff_len_table[28][24];
extern const std::uint16_t power_diff_code_table[28][24];

// Categorization estimate and the per-category quantizer parameters (index = category).
extern const Fix16 category_bit_estimate[8];
extern const Fix16 coefs_per_vector[8];
extern const Fix16 vectors_per_region[8];
extern const Fix16 max_level[8];
extern const Fix16 step_inverse[8];
extern const Fix16 level_offset[8];
extern const Fix16 level_offset_frac[8];

// Inverse region RMS in Q15, by quantizer index 0 .. 63.
extern const Fix16 rms_inverse[64];

// Vector Huffman codes of categories 0 .. 6, indexed by vector_index.
extern const Fix16* const vq_length_tables[7];
extern const std::uint16_t* const vq_code_tables[7];
inline constexpr int vq_table_size[7] = {196, 100, 49, 625, 256, 243, 32};

}  // namespace QUELLMARK_BUILD
