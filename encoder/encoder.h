// G.722.1 Annex C encoder at 32 kHz: 640 samples in, one 960-bit frame out.
//
// The same source is compiled once per build into the namespace QUELLMARK_BUILD;
// every function, table and the saturation flag therefore have per-build names.
// encode_buffer is the benchmark's workload; the stage functions are declared here
// so that unit tests and developer tools can reach them.
#pragma once

#include <cstdint>

#include "fixedpoint/basic_operators.h"

namespace QUELLMARK_BUILD {

// Whether the build's processor has conditional moves (the build defines
// QUELLMARK_WITHOUT_CMOV for those that lack them: the 386 to Pentium baseline, the K6,
// the first C3s). Without them every data-dependent choice is a branch, and the hot
// loops arrange their choices so that the branches are rarely taken.
#ifdef QUELLMARK_WITHOUT_CMOV
inline constexpr bool has_conditional_moves = false;
#else
inline constexpr bool has_conditional_moves = true;
#endif

inline constexpr int FRAME_SAMPLES = 640;
inline constexpr int FRAME_BITS = 960;
inline constexpr int FRAME_BYTES = FRAME_BITS / 8;
inline constexpr int MAX_REGIONS = 28;
inline constexpr int REGION_SIZE = 20;
inline constexpr int MAX_CATEGORIZATIONS = 32;
// A region in categories 0 to 2 can take 180 bits: six 32-bit words.
inline constexpr int REGION_WORDS = 6;

// The frame layout follows from the number of regions: 28 regions (the 14 kHz mode,
// always used here) have 32 categorizations and a 5-bit categorization field; 14
// regions have 16 and a 4-bit field.
inline int categorization_count(int region_count) { return region_count == 14 ? 16 : 32; }
inline int rate_control_bits(int region_count) { return region_count == 14 ? 4 : 5; }

// Receives each coded frame (FRAME_BYTES bytes) of encode_frames, in order.
using FrameSink = void (*)(const std::uint8_t* frame_bytes, void* context);

// Encodes count / 640 whole frames of samples; the coded frames are discarded.
void encode_buffer(const Fix16* samples, std::int32_t count);

// The same pass as encode_buffer, handing every coded frame to sink (which may be null).
void encode_frames(const Fix16* samples, std::int32_t count, FrameSink sink, void* context);

// What the frame's normalization shift is chosen from: the largest and the sum of the
// abs_s magnitudes of its folded values.
struct FrameMagnitudes {
    Fix32 max_magnitude;
    Fix32 magnitude_sum;
};
// One step of the frame loop's fold (the loop runs the same code inline): windows the
// previous frame h and the current frame x, folds them into v and measures v. v's first
// half must hold what the step before carried into it, in its next_v (zeros, the fold of
// silence, before the first frame); the builds without SSE2 fold x alone and carry its
// share of the next frame into next_v's first half, the SSE2 builds fold h again and leave
// next_v alone. So the fold of any h and x is two steps:
//     window_and_fold(silence, h, a, b);  // a's first half zeros
//     window_and_fold(h, x, b, a);        // b: the folded frame
FrameMagnitudes window_and_fold(const Fix16 h[640], const Fix16 x[640], Fix16 v[640], Fix16 next_v[640]);

// The normalization shifts a frame can get: left shifts up to 9, or a halving.
inline constexpr Fix16 SMALLEST_NORM_SHIFT = -1;
inline constexpr Fix16 LARGEST_NORM_SHIFT = 9;
// The shift of the folded frame v, chosen from its magnitudes as window_and_fold
// measured them. v is left as it is: no shift so chosen takes a value of v out of 16
// bits, so the transform applies it as it reads v (dct_iv_640_scaled).
Fix16 normalize_measured_frame(const Fix16 v[640], FrameMagnitudes magnitudes);

// Fixed-point DCT-IV of the 640 values of v scaled by shift (-15 .. 15, left for a
// positive shift), which must not saturate any value (the checked build aborts if it does).
// c may be v: only the first stage reads v, only the last writes c.
void dct_iv_640_scaled(const Fix16 v[640], Fix16 shift, Fix16 c[640]);

// Codes one frame of MLT coefficients (changed in place) into frame_bits / 8 bytes;
// frame_bits is a whole number of 32-bit words (the frame loop's FRAME_BITS).
void encode_frame(int frame_bits, int region_count, Fix16 frame_coefs[640], int norm_shift,
                  std::uint8_t* frame_bytes);

// The index ranges of the region powers. A coded index (as code_region_powers leaves it)
// lies within LOWEST_CODED_INDEX .. HIGHEST_CODED_INDEX, region 0's from
// LOWEST_FIRST_CODED_INDEX on. Re-basing adds 2 norm_shift + QUANT_POWER_OFFSET; a region
// whose quantizer index then exceeds LOUD_INDEX_BASE + 1 is scaled down by
// (index - LOUD_INDEX_BASE) / 2 doublings, which leaves LOUD_INDEX_BASE or one more. So the
// region coder gets quantizer indices within LOWEST_QUANT_INDEX .. HIGHEST_QUANT_INDEX.
inline constexpr Fix16 LOWEST_FIRST_CODED_INDEX = -6;
inline constexpr Fix16 LOWEST_CODED_INDEX = -15;
inline constexpr Fix16 HIGHEST_CODED_INDEX = 24;
inline constexpr Fix16 QUANT_POWER_OFFSET = 24;
inline constexpr Fix16 LOUD_INDEX_BASE = 39;
inline constexpr Fix16 LOWEST_QUANT_INDEX = LOWEST_CODED_INDEX + 2 * SMALLEST_NORM_SHIFT + QUANT_POWER_OFFSET;
inline constexpr Fix16 HIGHEST_QUANT_INDEX = LOUD_INDEX_BASE + 1;

// --- Stages of encode_frame ---

struct RegionPowerCodes {
    std::uint16_t power_code[MAX_REGIONS + 1];
    Fix16 power_code_len[MAX_REGIONS + 1];
    Fix16 power_bits_total;
};

void measure_region_powers(const Fix16 frame_coefs[640], Fix16 norm_shift, int region_count,
                           Fix16 region_power_idx[MAX_REGIONS]);
void code_region_powers(Fix16 region_power_idx[MAX_REGIONS], int region_count, RegionPowerCodes& codes);
void rebase_region_powers(Fix16 region_power_idx[MAX_REGIONS], Fix16 frame_coefs[640], Fix16 norm_shift,
                          int region_count);

struct CategoryOffset {
    Fix16 category_budget;
    Fix16 category_offset;
    // The bit estimate of categorization 0 (every region's category at the offset),
    // known from the search: build_balance_order starts from it.
    int offset_estimate;
};

// region_power_idx holds coded indices (LOWEST_CODED_INDEX .. HIGHEST_CODED_INDEX).
CategoryOffset find_category_offset(const Fix16 region_power_idx[MAX_REGIONS], int region_count,
                                    Fix16 bits_left);
// Fills categorization 0 and the categorization_count - 1 entries of balance_order.
void build_balance_order(const Fix16 region_power_idx[MAX_REGIONS], int region_count,
                         CategoryOffset offset, Fix16 region_category[MAX_REGIONS],
                         Fix16 balance_order[MAX_CATEGORIZATIONS - 1]);
// Moves region_category from categorization 0 to the middle one; returns its number.
Fix16 start_categorization(Fix16 region_category[MAX_REGIONS], const Fix16 balance_order[MAX_CATEGORIZATIONS - 1],
                           int region_count);

// Quantizes and codes one region into words; returns its bit count (4 .. 180).
Fix16 code_region(Fix16 category, Fix16 quant_index, const Fix16 coefs[REGION_SIZE],
                  std::uint32_t words[REGION_WORDS]);

// A region's code words and its bit count side by side: one pointer reaches both
// (32 bytes a region, so that a region's number scales to its record by a shift).
struct RegionCode {
    std::uint32_t words[REGION_WORDS];
    std::int32_t bit_count;
    std::int32_t unused;
};
static_assert(sizeof(RegionCode) == 32);
struct RegionCodes {
    RegionCode region[MAX_REGIONS];
};

// Searches the categorizations for the one whose codes fit bits_left; returns its number.
Fix16 rate_control(Fix16 region_category[MAX_REGIONS], const Fix16 balance_order[MAX_CATEGORIZATIONS - 1],
                   Fix16 rate_control_index, Fix16 bits_left, const Fix16 region_power_idx[MAX_REGIONS],
                   const Fix16 frame_coefs[640], int region_count, RegionCodes& codes);

// Packs the codes into frame_bits (a whole number of 32-bit words) / 8 bytes.
void pack_frame(RegionPowerCodes& power_codes, Fix16 rate_control_index, const RegionCodes& codes,
                int frame_bits, int region_count, std::uint8_t* frame_bytes);

}  // namespace QUELLMARK_BUILD
