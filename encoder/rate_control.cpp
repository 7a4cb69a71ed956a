// Rate control: walk the family of categorizations from the middle one until the
// region codes fit the bits left, re-coding only the region that changes each step.
#include "encoder/encoder.h"

namespace QUELLMARK_BUILD {

namespace {

void code_one_region(int r, const Fix16 region_category[MAX_REGIONS], const Fix16 region_power_idx[MAX_REGIONS],
                     const Fix16 frame_coefs[640], RegionCodes& codes) {
    if (sub(region_category[r], 7) < 0) {
        codes.region_bit_count[r] = code_region(region_category[r], region_power_idx[r], frame_coefs + REGION_SIZE * r,
                                                codes.region_code_words + REGION_WORDS * r);
    } else {
        codes.region_bit_count[r] = 0;
    }
}

}  // namespace

Fix16 rate_control(Fix16 region_category[MAX_REGIONS], const Fix16 balance_order[MAX_CATEGORIZATIONS - 1],
                   Fix16 rate_control_index, Fix16 bits_left, const Fix16 region_power_idx[MAX_REGIONS],
                   const Fix16 frame_coefs[640], int region_count, RegionCodes& codes) {
    Fix16 total_region_bits = 0;
    for (int r = 0; r < region_count; ++r) {
        code_one_region(r, region_category, region_power_idx, frame_coefs, codes);
        total_region_bits = add(total_region_bits, codes.region_bit_count[r]);
    }

    // Too few bits: give regions more bits until the codes reach bits_left.
    if (sub(total_region_bits, bits_left) < 0) {
        do {
            rate_control_index = wrap16(rate_control_index - 1);
            const Fix16 r = balance_order[rate_control_index];
            region_category[r] = sub(region_category[r], 1);
            total_region_bits = sub(total_region_bits, codes.region_bit_count[r]);
            code_one_region(r, region_category, region_power_idx, frame_coefs, codes);
            total_region_bits = add(total_region_bits, codes.region_bit_count[r]);
        } while (sub(total_region_bits, bits_left) < 0 && rate_control_index > 0);
    }

    // Too many bits: take them back until the codes fit (or the last categorization).
    const Fix16 last = static_cast<Fix16>(categorization_count(region_count) - 1);
    while (sub(total_region_bits, bits_left) > 0 && sub(rate_control_index, last) < 0) {
        const Fix16 r = balance_order[rate_control_index];
        region_category[r] = add(region_category[r], 1);
        total_region_bits = sub(total_region_bits, codes.region_bit_count[r]);
        code_one_region(r, region_category, region_power_idx, frame_coefs, codes);
        total_region_bits = add(total_region_bits, codes.region_bit_count[r]);
        rate_control_index = wrap16(rate_control_index + 1);
    }
    return rate_control_index;
}

}  // namespace QUELLMARK_BUILD
