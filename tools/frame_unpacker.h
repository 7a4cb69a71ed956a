// Unpacks one 960-bit frame into what it codes: each region's power index and
// category, and each coefficient's quantization level with its sign. The categories
// come from the encoder's own categorization (the native build's), recomputed from the
// coded powers; the code words are read with the code trees that the frame reader uses.
//
// A frame is accepted exactly when the frame reader accepts it: codes, then fill bits
// that are all 1, or, at categorization 31 only, codes cut at the end of the frame. It
// never reads outside the FRAME_BYTES bytes it is given, whatever they hold.
#pragma once

#include <cstdint>

#include "tools/frame_reader.h"

namespace quellmark_tools {

inline constexpr int REGION_SIZE = 20;
inline constexpr int CODED_COEFFICIENTS = REGION_COUNT * REGION_SIZE;  // 560; 560 .. 639 are never coded

struct UnpackedFrame {
    bool ok;                  // false: the frame does not parse; the rest is then unspecified
    std::int32_t error_bit;   // where the parse stopped, -1 when ok
    std::int32_t categorization_index;
    std::int32_t region_power_idx[REGION_COUNT];  // coded indices: a mean square of 2^idx
    std::int32_t region_category[REGION_COUNT];   // 0 .. 7; 7 sends no levels
    // Coefficients 0 .. coded_count[r] - 1 of region r have a level; the rest (a region
    // in category 7, or the end of one cut with the frame) have none.
    std::int32_t coded_count[REGION_COUNT];
    std::int32_t level[CODED_COEFFICIENTS];  // signed levels, 0 where none
};

void unpack_frame(const std::uint8_t frame_bytes[FRAME_BYTES], UnpackedFrame& frame);

}  // namespace quellmark_tools
