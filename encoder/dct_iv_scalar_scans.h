// The scalar scans for bounds on the magnitudes of a stage's 640 inputs, which decide
// whether the stage may run plain. Part of the scalar kernel (dct_iv_scalar.h).
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "encoder/magnitude.h"

namespace QUELLMARK_BUILD {

namespace {

// A power of two that bounds the magnitudes of 640 values, at most twice their largest:
// 2^j for the highest bit j below which some value's bits change (a value whose bits
// from j up to the sign are all equal lies in -2^j .. 2^j - 1). Cheaper than the exact
// largest-magnitude scan: two values per 32-bit word, where bit j of w ^ (w << 1) tells
// whether bits j and j - 1 differ; bit 0 of the upper value, which the shift mixes with
// the lower one, is left out.
inline Fix32 power_of_two_bound(const Fix16* values) {
    std::uint32_t changes = 0;
#pragma GCC unroll 8
    for (int i = 0; i < 640; i += 2) {
        std::uint32_t word;
        std::memcpy(&word, values + i, sizeof word);
        changes |= word ^ (word << 1);
    }
    const std::uint32_t lanes = (changes | changes >> 16) & 0xFFFEu;
    return lanes == 0 ? 1 : Fix32{1} << (std::bit_width(lanes) - 1);
}

// The power of two, or the exact largest magnitude where the power of two alone cannot
// decide.
Fix32 magnitude_bound(const Fix16* values, Fix32 limit) {
    const Fix32 bound = power_of_two_bound(values);
    return bound > limit && bound / 2 <= limit ? largest_magnitude(values, 640) : bound;
}

// magnitude_bound for 640 values held as 32-bit words (each within 16 bits): the power of
// two from the bits that change below the sign, or the exact largest magnitude where the
// power of two alone cannot decide. Two values per word, as magnitude_bound scans them:
// a + (b << 16) holds a in its lower half and b, less one where a is negative, in its
// upper half. That still bounds b: if b - 1 lies in -2^j .. 2^j - 1, b lies within 2^j
// (and b = -32768 less one reads as 32767, bounded by 2^15).
Fix32 word_magnitude_bound(const Fix32* values, Fix32 limit) {
    std::uint32_t changes = 0;
    // Sixteen words a pass: the loop's own step, compare and branch (three instructions)
    // come once per sixteen words (the scan runs once or twice a frame).
#pragma GCC unroll 16
    for (int i = 0; i < 640; i += 2) {
        const std::uint32_t upper = static_cast<std::uint32_t>(values[i + 1]) << 16;
        const std::uint32_t word = static_cast<std::uint32_t>(values[i]) + upper;
        changes |= word ^ (word << 1);
    }
    const std::uint32_t bits = (changes | changes >> 16) & 0xFFFEu;
    const Fix32 bound = bits == 0 ? 1 : Fix32{1} << (std::bit_width(bits) - 1);
    if (bound <= limit || bound / 2 > limit) return bound;
    Fix32 largest = 0;
    for (int i = 0; i < 640; ++i) largest = std::max(largest, values[i] < 0 ? -values[i] : values[i]);
    return largest;
}

}  // namespace

}  // namespace QUELLMARK_BUILD
