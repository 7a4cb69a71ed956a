// Vector codes with their sign bits already appended, by signed key, for the categories
// whose vectors have few enough keys (0, 1, 2 and 6): one lookup gives a vector's whole
// code and its length, where the vector code tables take five lookups and a shift.
//
// A coefficient's digit is 2 level + 1 when it is below zero (a zero level then sends no
// sign bit, so both of its digits give the same code); a vector's key is its digits in
// base 2 (max_level + 1), the first coefficient the most significant, like vector_index.
#pragma once

#include <cstdint>

#include "encoder/category_tables.h"
#include "fixedpoint/basic_operators.h"

namespace QUELLMARK_BUILD {

// An entry holds the code followed by its sign bits, above its bit count.
inline constexpr int SIGNED_CODE_COUNT_BITS = 5;

constexpr int signed_key_count(int category) {
    int count = 1;
    for (int i = 0; i < coefs_per_vector[category]; ++i) count *= 2 * (max_level[category] + 1);
    return count;
}

template <int Category>
struct SignedCodes {
    std::uint32_t entry[signed_key_count(Category)];
    bool valid;
};

// The code of each category's all-zero vector and its bit count, constants of the
// region coder's loops (the tables' definitions check them).
inline constexpr std::uint16_t zero_vector_code[7] = {1, 1, 1, 3, 1, 0, 1};
inline constexpr Fix16 zero_vector_bits[7] = {1, 1, 1, 2, 2, 2, 1};

extern const SignedCodes<0> signed_codes_cat0;
extern const SignedCodes<1> signed_codes_cat1;
extern const SignedCodes<2> signed_codes_cat2;
extern const SignedCodes<6> signed_codes_cat6;

// From the vector code tables (lengths and right-aligned codes by vector_index).
template <int Category>
constexpr SignedCodes<Category> make_signed_codes(const Fix16* code_lengths, const std::uint16_t* code_values) {
    constexpr int LENGTH = coefs_per_vector[Category];
    constexpr int RADIX = max_level[Category] + 1;
    SignedCodes<Category> codes{};
    codes.valid = true;
    for (int key = 0; key < signed_key_count(Category); ++key) {
        int digits[LENGTH] = {};
        int rest = key;
        for (int i = LENGTH - 1; i >= 0; --i) {
            digits[i] = rest % (2 * RADIX);
            rest /= 2 * RADIX;
        }
        int vector_index = 0;
        int sign_count = 0;
        std::uint32_t sign_bits = 0;
        for (int i = 0; i < LENGTH; ++i) {
            const int level = digits[i] >> 1;
            vector_index = vector_index * RADIX + level;
            if (level != 0) {
                sign_bits = 2 * sign_bits + ((digits[i] & 1) ^ 1);
                ++sign_count;
            }
        }
        const int bit_count = code_lengths[vector_index] + sign_count;
        const std::uint32_t code = (std::uint32_t{code_values[vector_index]} << sign_count) | sign_bits;
        // The count must fit its field and the code the bits above it: otherwise no table.
        if (bit_count >= (1 << SIGNED_CODE_COUNT_BITS) || (code >> (32 - SIGNED_CODE_COUNT_BITS)) != 0) return {};
        codes.entry[key] = (code << SIGNED_CODE_COUNT_BITS) | static_cast<std::uint32_t>(bit_count);
    }
    return codes;
}

// The other categories (3 to 5), by vector_index: the code shifted up by the sign bits
// that follow it, above the bit count of both (one load for the two), and the row of its
// nonzero levels (first coefficient in the highest bit) in a sign table of
// [nonzero mask][negative mask].
struct VectorCode {
    std::uint32_t code_and_bits;
    std::uint32_t sign_row;
};

constexpr int vector_index_count(int category) {
    int count = 1;
    for (int i = 0; i < coefs_per_vector[category]; ++i) count *= max_level[category] + 1;
    return count;
}

template <int Category>
struct VectorCodes {
    VectorCode code[vector_index_count(Category)];
    bool valid;
};

extern const VectorCodes<3> vector_codes_cat3;
extern const VectorCodes<4> vector_codes_cat4;
extern const VectorCodes<5> vector_codes_cat5;

template <int Category>
constexpr VectorCodes<Category> make_vector_codes(const Fix16* code_lengths, const std::uint16_t* code_values) {
    constexpr int LENGTH = coefs_per_vector[Category];
    constexpr int RADIX = max_level[Category] + 1;
    VectorCodes<Category> codes{};
    codes.valid = true;
    for (int index = 0; index < vector_index_count(Category); ++index) {
        int rest = index;
        std::uint32_t nonzero = 0;
        int count = 0;
        for (int i = 0; i < LENGTH; ++i) {
            if (rest % RADIX != 0) {
                nonzero |= 1u << i;
                ++count;
            }
            rest /= RADIX;
        }
        const int bit_count = code_lengths[index] + count;
        const std::uint64_t code = std::uint64_t{code_values[index]} << count;
        // The count must fit its field and the code the bits above it: otherwise no table.
        if (bit_count >= (1 << SIGNED_CODE_COUNT_BITS) || (code >> (32 - SIGNED_CODE_COUNT_BITS)) != 0) return {};
        codes.code[index] = {static_cast<std::uint32_t>(code) << SIGNED_CODE_COUNT_BITS | static_cast<std::uint32_t>(bit_count),
                             nonzero << LENGTH};
    }
    return codes;
}

}  // namespace QUELLMARK_BUILD
