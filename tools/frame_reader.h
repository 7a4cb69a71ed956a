// Reads 960-bit G.722.1 Annex C frames back with nothing but the code tables: an
// independent check of the encoder's output. The reader derives each frame's
// categories with its own implementation of the categorization procedure from the
// decoded region powers, then walks the region codes and the fill.
//
// It never reads outside the 120 bytes it is given, whatever they hold.
#pragma once

#include <cstdint>

namespace quellmark_tools {

inline constexpr int FRAME_BYTES = 120;
inline constexpr int FRAME_BITS = FRAME_BYTES * 8;
inline constexpr int REGION_COUNT = 28;
inline constexpr int CATEGORIZATION_FIELD_BITS = 5;

// What read_frame found in one frame. When ok is false, error_bit and message say
// where and why the parse stopped; the counts then hold what was read up to there
// (-1 for a field that was not reached).
struct FrameReport {
    bool ok;
    std::int32_t error_bit;  // bit position (0 = most significant bit of byte 0), -1 when ok
    char message[160];

    std::int32_t power_bits;            // region-power codes, region 0's 5-bit field included
    std::int32_t categorization_index;  // the 5-bit field after the power codes
    std::int32_t region_bits;           // all region codes (vector codes and sign bits)
    std::int32_t fill_bits;             // the 1 bits after the region codes
    bool cut;  // categorization 31 whose region codes run past the end of the frame

    std::int32_t region_power_idx[REGION_COUNT];  // coded indices: -6..24 (region 0), -15..24
    std::int32_t region_category[REGION_COUNT];   // of the categorization the frame names
    std::int32_t region_bit_count[REGION_COUNT];  // bits of each region's code in the frame
};

// Parses one frame of FRAME_BYTES bytes.
FrameReport read_frame(const std::uint8_t frame_bytes[FRAME_BYTES]);

// The categories of categorization 0 and the 31 regions whose categories rise one
// step each from one categorization to the next, derived from the coded region
// power indices and the bits left for the region codes.
struct Categorizations {
    std::int32_t category_budget;
    std::int32_t category_offset;
    std::int32_t first_categories[REGION_COUNT];  // categorization 0
    std::int32_t balance_order[31];
    bool complete;  // false if a balance step found no region to move (never for coded indices)
};

Categorizations derive_categorizations(const std::int32_t region_power_idx[REGION_COUNT], std::int32_t bits_left);

}  // namespace quellmark_tools
