// Per-category constants of the categorization and of the region quantizer.
// The column of category 7 is never read by the quantizer; it keeps the tables square.
#pragma once

#include "fixedpoint/basic_operators.h"

namespace QUELLMARK_BUILD {

// Expected bits of one region in each category.
inline constexpr Fix16 category_bit_estimate[8] = {52, 47, 43, 37, 29, 22, 16, 0};

inline constexpr Fix16 coefs_per_vector[8] = {2, 2, 2, 4, 4, 5, 5, 1};
inline constexpr Fix16 vectors_per_region[8] = {10, 10, 10, 5, 5, 4, 4, 20};
inline constexpr Fix16 max_level[8] = {13, 9, 6, 4, 3, 2, 1, 1};

// Inverse quantizer step in Q15, a factor sqrt(2) per category.
inline constexpr Fix16 step_inverse[8] = {23167, 16384, 11585, 8192, 5793, 4096, 2896, 2896};

// Dead-zone offset round(32768 f), f = 0.30 .. 0.50 of a step: Q13 part and its two low bits.
inline constexpr Fix16 level_offset[8] = {2457, 2703, 2949, 3195, 3440, 3686, 4096, 4096};
inline constexpr Fix16 level_offset_frac[8] = {2, 1, 0, 0, 3, 2, 0, 0};

}  // namespace QUELLMARK_BUILD
