// The bounds behind the transform's plain arithmetic, in one place.
//
// The core and each rotation stage compute sums of products of their 16-bit inputs with
// table weights. Below a magnitude limit on their inputs, no partial sum and no rounding
// can saturate, so plain 32-bit arithmetic gives exactly the saturating operators'
// values. The limits follow from the tables, so a changed table moves them with it.
#pragma once

#include <initializer_list>

#include "encoder/tables.h"
#include "fixedpoint/basic_operators.h"

namespace QUELLMARK_BUILD {

constexpr int magnitude_of(Fix16 value) { return value < 0 ? -value : value; }

// The largest sum of weight magnitudes that one output reads: a column of core_matrix,
// and the |c| + |s| of a rotation pair (about 29828 * sqrt 2).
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

constexpr int largest_rotation_weight() {
    int largest = 0;
    for (const int pair : {largest_rotation_pair_weight(rotation_20), largest_rotation_pair_weight(rotation_40),
                           largest_rotation_pair_weight(rotation_80), largest_rotation_pair_weight(rotation_160),
                           largest_rotation_pair_weight(rotation_320), largest_rotation_pair_weight(rotation_640)}) {
        largest = pair > largest ? pair : largest;
    }
    return largest;
}

inline constexpr int CORE_WEIGHT_LIMIT = largest_core_column_weight();
inline constexpr int ROTATION_WEIGHT_LIMIT = largest_rotation_weight();

// The largest input magnitude for which 2 * weight * magnitude + 32768 (the largest
// accumulated value, rounding offset included) still fits 32 bits.
constexpr int plain_limit(int weight) { return (2147483647 - 32768) / (2 * weight); }

inline constexpr int CORE_PLAIN_LIMIT = plain_limit(CORE_WEIGHT_LIMIT);
inline constexpr int ROTATION_PLAIN_LIMIT = plain_limit(ROTATION_WEIGHT_LIMIT);

// Ten equal inputs of 16068 saturate the first core output: the plain core must hand
// over below that.
static_assert(CORE_PLAIN_LIMIT < 16068);
// Rotation outputs within the plain limit fit 16 bits as they are, and so do the sums
// of ten core inputs within theirs.
static_assert(ROTATION_PLAIN_LIMIT <= 32767);
static_assert(10LL * CORE_PLAIN_LIMIT <= 2147483647);

// The scalar rotations regroup each rotation into three products (t = w (p + q) + 16384,
// then t plus one input times c + s or c - s); that their partial sums fit 32 bits within
// ROTATION_PLAIN_LIMIT is proved where they are computed, by evaluating them at the
// corners of the limit (dct_iv_scalar_rotations.h).

// Bounds on what a stage writes, given a bound on what it reads: each output is
// (sum + 16384) >> 15 with |sum| <= weight limit * input bound. Within the plain limits
// they let the next stage skip its own scan of its input.
constexpr int core_output_bound(int input_bound) { return (CORE_WEIGHT_LIMIT * input_bound + 16384) >> 15; }
constexpr int rotated_bound(int input_bound) { return (ROTATION_WEIGHT_LIMIT * input_bound + 16384) >> 15; }

// The largest input magnitude whose rotated bound is still within the plain limit: two
// stages at once run plain up to it.
constexpr int rotation_pair_plain_limit() {
    const long long largest = ((ROTATION_PLAIN_LIMIT + 1LL) * 32768 - 16384 - 1) / ROTATION_WEIGHT_LIMIT;
    return largest < ROTATION_PLAIN_LIMIT ? static_cast<int>(largest) : ROTATION_PLAIN_LIMIT;
}

inline constexpr int ROTATION_PAIR_PLAIN_LIMIT = rotation_pair_plain_limit();
// Checks of the closed form above (any table passes): it is the largest such magnitude.
static_assert(rotated_bound(ROTATION_PAIR_PLAIN_LIMIT) <= ROTATION_PLAIN_LIMIT);
static_assert(ROTATION_PAIR_PLAIN_LIMIT == ROTATION_PLAIN_LIMIT ||
              rotated_bound(ROTATION_PAIR_PLAIN_LIMIT + 1) > ROTATION_PLAIN_LIMIT);

// The largest core input magnitude whose core outputs stay within the paired rotations'
// plain limit: up to it the core and the first two rotation stages run plain together.
constexpr int core_and_rotation_pair_plain_limit() {
    int largest = 0;
    while (largest < CORE_PLAIN_LIMIT && core_output_bound(largest + 1) <= ROTATION_PAIR_PLAIN_LIMIT) ++largest;
    return largest;
}

inline constexpr int CORE_AND_ROTATION_PAIR_PLAIN_LIMIT = core_and_rotation_pair_plain_limit();
// The fused path (SSE2) runs for some inputs: the tables leave it room.
static_assert(CORE_AND_ROTATION_PAIR_PLAIN_LIMIT > 0);

// Checks of the two output-bound formulas, not of the tables (any table passes, since
// the weight limits are the tables' largest sums): the rounded value of any sum within
// weight limit * b, of either sign, stays within the bound. The rounding is monotone, so
// the two extreme sums decide.
constexpr bool bound_covers_rounding_of_either_sign(int weight_limit, int (*bound)(int), int input_limit) {
    for (const int b : {1, 2, 3, 100, 1000, 4096, 12345, input_limit}) {
        const long long largest = 1LL * weight_limit * b;
        if (((largest + 16384) >> 15) > bound(b) || -((-largest + 16384) >> 15) > bound(b)) return false;
    }
    return true;
}
static_assert(bound_covers_rounding_of_either_sign(CORE_WEIGHT_LIMIT, core_output_bound, CORE_PLAIN_LIMIT));
static_assert(bound_covers_rounding_of_either_sign(ROTATION_WEIGHT_LIMIT, rotated_bound, ROTATION_PLAIN_LIMIT));

// The plain paths read the core's rows as its columns and negate rotation weights with
// a plain minus: exact only while the matrix is symmetric and no weight is -32768.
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

}  // namespace QUELLMARK_BUILD
