// Rate control: walk the family of categorizations from the middle one until the
// region codes fit the bits left, re-coding only the region that changes each step.
//
// The counts are small (at most 28 regions of 180 bits), the categories stay in 0 .. 7
// and the index in 0 .. 31, so the operators never saturate and plain arithmetic gives
// their values.
#include "encoder/encoder.h"
#include "encoder/operator_reference.h"
#include "fixedpoint/shortcut_check.h"

namespace QUELLMARK_BUILD {

namespace {

constexpr int LARGEST_REGION_BITS = 180;
static_assert(MAX_REGIONS * LARGEST_REGION_BITS <= 32767);

// Codes region r in category (a region in category 7 gets no bits, and its first word is
// cleared: the frame packer ORs every region's first word in); returns its bit count.
inline int code_one_region(int r, int category, const Fix16 region_power_idx[MAX_REGIONS], const Fix16 frame_coefs[640],
                           RegionCodes& codes) {
    RegionCode& code = codes.region[r];
    int bits = 0;
    if (category < 7) {
        bits = code_region(static_cast<Fix16>(category), region_power_idx[r], frame_coefs + REGION_SIZE * r, code.words);
    } else {
        code.words[0] = 0;
    }
    code.bit_count = bits;
    return bits;
}

}  // namespace

Fix16 rate_control(Fix16 region_category[MAX_REGIONS], const Fix16 balance_order[MAX_CATEGORIZATIONS - 1],
                   Fix16 rate_control_index, Fix16 bits_left, const Fix16 region_power_idx[MAX_REGIONS],
                   const Fix16 frame_coefs[640], int region_count, RegionCodes& codes) {
    int total_region_bits = 0;
    for (int r = 0; r < region_count; ++r) {
        total_region_bits += code_one_region(r, region_category[r], region_power_idx, frame_coefs, codes);
    }
    int index = rate_control_index;

    // Too few bits: give regions more bits until the codes reach bits_left.
    if (total_region_bits < bits_left) {
        do {
            --index;
            const int r = balance_order[index];
            const int category = region_category[r] - 1;
            region_category[r] = static_cast<Fix16>(category);
            total_region_bits -= codes.region[r].bit_count;
            total_region_bits += code_one_region(r, category, region_power_idx, frame_coefs, codes);
        } while (total_region_bits < bits_left && index > 0);
    }

    // Too many bits: take them back until the codes fit (or the last categorization).
    const int last = categorization_count(region_count) - 1;
    while (total_region_bits > bits_left && index < last) {
        const int r = balance_order[index];
        const int category = region_category[r] + 1;
        region_category[r] = static_cast<Fix16>(category);
        total_region_bits -= codes.region[r].bit_count;
        total_region_bits += code_one_region(r, category, region_power_idx, frame_coefs, codes);
        ++index;
    }
    if constexpr (checked_build) {
        Fix16 bit_count[MAX_REGIONS];
        for (int r = 0; r < region_count; ++r) bit_count[r] = static_cast<Fix16>(codes.region[r].bit_count);
        QUELLMARK_CHECK_SHORTCUT("rate control", total_region_bits, reference::total_region_bits(bit_count, region_count));
    }
    return static_cast<Fix16>(index);
}

}  // namespace QUELLMARK_BUILD
