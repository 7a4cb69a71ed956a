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

// The scalar rotations take three products per pair (dct_iv_scalar.h): t = w (p + q) +
// 16384 with w one of the pair's entries, and t plus one input times c + s or c - s (at
// most the pair's weight), which is the rounded sum itself. Within the plain limit t and
// that product fit 32 bits.
template <int L>
constexpr int largest_rotation_entry(const Fix16 (&table)[L]) {
    int largest = 0;
    for (const Fix16 entry : table) largest = magnitude_of(entry) > largest ? magnitude_of(entry) : largest;
    return largest;
}

constexpr int largest_rotation_entry() {
    int largest = 0;
    for (const int entry : {largest_rotation_entry(rotation_20), largest_rotation_entry(rotation_40),
                            largest_rotation_entry(rotation_80), largest_rotation_entry(rotation_160),
                            largest_rotation_entry(rotation_320), largest_rotation_entry(rotation_640)}) {
        largest = entry > largest ? entry : largest;
    }
    return largest;
}

static_assert(2LL * largest_rotation_entry() * ROTATION_PLAIN_LIMIT + 16384 <= 2147483647);
static_assert(1LL * ROTATION_WEIGHT_LIMIT * ROTATION_PLAIN_LIMIT <= 2147483647);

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
static_assert(CORE_AND_ROTATION_PAIR_PLAIN_LIMIT > 0 && CORE_AND_ROTATION_PAIR_PLAIN_LIMIT <= CORE_PLAIN_LIMIT);
static_assert(core_output_bound(CORE_AND_ROTATION_PAIR_PLAIN_LIMIT) <= ROTATION_PAIR_PLAIN_LIMIT);

// The bounds hold with the rounding of either sign: inputs of magnitude b with the signs
// of an output's weights give its largest value of either sign.
constexpr bool core_output_bound_holds() {
    for (const int b : {1, 2, 3, 100, 1000, 4096, 8192, 12345, CORE_PLAIN_LIMIT}) {
        for (int k = 0; k < 10; ++k) {
            int largest = 0;
            for (int i = 0; i < 10; ++i) largest += magnitude_of(core_matrix[10 * i + k]) * b;
            if (((largest + 16384) >> 15) > core_output_bound(b) || -((-largest + 16384) >> 15) > core_output_bound(b)) {
                return false;
            }
        }
    }
    return true;
}
static_assert(core_output_bound_holds());

template <int L>
constexpr bool rotated_bound_holds(const Fix16 (&table)[L]) {
    for (const int b : {1, 2, 3, 100, 1000, 12345, 16384, 25000, ROTATION_PLAIN_LIMIT}) {
        for (int j = 0; j < L; j += 2) {
            const int largest = (magnitude_of(table[j]) + magnitude_of(table[j + 1])) * b;
            if (((largest + 16384) >> 15) > rotated_bound(b) || -((-largest + 16384) >> 15) > rotated_bound(b)) {
                return false;
            }
        }
    }
    return true;
}
static_assert(rotated_bound_holds(rotation_20) && rotated_bound_holds(rotation_40) &&
              rotated_bound_holds(rotation_80) && rotated_bound_holds(rotation_160) &&
              rotated_bound_holds(rotation_320) && rotated_bound_holds(rotation_640));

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
