// One frame of MLT coefficients to one coded frame: region powers, categorization,
// rate control and packing, in that order.
#include "encoder/encoder.h"

namespace QUELLMARK_BUILD {

// Called once per frame with the MLT coefficients; frame_coefs may be scaled down in place by the
// rebasing step.
void encode_frame(int frame_bits, int region_count, Fix16 frame_coefs[640], int norm_shift,
                  std::uint8_t* frame_bytes) {
    const Fix16 shift = static_cast<Fix16>(norm_shift);
    Fix16 region_power_idx[MAX_REGIONS];
    RegionPowerCodes power_codes;
    measure_region_powers(frame_coefs, shift, region_count, region_power_idx);
    code_region_powers(region_power_idx, region_count, power_codes);
    // Bits left for the region codes: e.g. power codes of 200 bits leave 960 - 200 - 5 = 755 for
    // 28 regions.
    const Fix16 bits_left = sub(sub(static_cast<Fix16>(frame_bits), power_codes.power_bits_total),
                                static_cast<Fix16>(rate_control_bits(region_count)));

    Fix16 region_category[MAX_REGIONS];
    Fix16 balance_order[MAX_CATEGORIZATIONS - 1];
    const CategoryOffset offset = find_category_offset(region_power_idx, region_count, bits_left);
    build_balance_order(region_power_idx, region_count, offset, region_category, balance_order);

    // Must follow categorization, which expects coded indices: this turns them into quantizer
    // indices and may scale loud regions of frame_coefs down before they are quantized.
    rebase_region_powers(region_power_idx, frame_coefs, shift, region_count);
    Fix16 rate_control_index = start_categorization(region_category, balance_order, region_count);

    RegionCodes region_codes;
    // The search starts from the middle categorization; the number it returns is what pack_frame
    // writes.
    rate_control_index = rate_control(region_category, balance_order, rate_control_index, bits_left, region_power_idx,
                                      frame_coefs, region_count, region_codes);
    pack_frame(power_codes, rate_control_index, region_codes, frame_bits, region_count, frame_bytes);
}

}  // namespace QUELLMARK_BUILD
