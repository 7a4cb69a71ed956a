// The frame's prefix codes as trees, built once from the encoder's code tables, and a
// cursor that reads a frame's bits with them. The frame reader and the decoder read
// frames through these; neither reads outside the FRAME_BYTES bytes it is given.
#pragma once

#include <cstdint>

#include "tools/frame_reader.h"

namespace quellmark_tools {

inline constexpr int POWER_DIFF_COLUMNS = 24;  // differences -12 .. 11
inline constexpr int REGION0_POWER_BITS = 5;
inline constexpr int VECTOR_CATEGORIES = 7;  // category 7 has no code
inline constexpr int NO_CODE_CATEGORY = 7;

// What a code word that stands for values followed by different bits reads as: a vector
// code word shared by vectors with different numbers of sign bits, say. The tables have
// none (the frame reader's tests prove it for the vectors).
inline constexpr std::int32_t AMBIGUOUS_CODE = 1 << 20;

struct BitCursor {
    const std::uint8_t* bytes;  // one frame
    std::int32_t position;      // 0 = the most significant bit of byte 0
};

int bit_at(const std::uint8_t* bytes, std::int32_t position);

// Reads n (<= 16) bits as an unsigned number; the caller has checked that they exist.
std::int32_t read_bits(BitCursor& cursor, int n);

enum class Decode { found, frame_end, no_match };

// Reads region r's (1 .. 27) power code word: column is the difference from region
// r - 1 plus 12. The cursor ends after the word.
Decode read_power_code(BitCursor& cursor, int region, std::int32_t& column);

// Reads a vector code word of category 0 .. 6. Several vectors share some code words
// (all with the same number of nonzero levels); such a word gives the smallest of their
// indices, the vector of the lowest levels, which is by far the likeliest. The cursor
// ends after the word. A word shared by vectors with different numbers of sign bits
// reads as AMBIGUOUS_CODE.
Decode read_vector_code(BitCursor& cursor, int category, std::int32_t& vector_index);

// The number of nonzero levels (and so of sign bits) of a vector of a category.
int nonzero_levels(int category, std::int32_t vector_index);

}  // namespace quellmark_tools
