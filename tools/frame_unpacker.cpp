#include "tools/frame_unpacker.h"

#include "encoder/encoder.h"
#include "encoder/tables.h"
#include "tools/code_trees.h"

namespace quellmark_tools {

namespace {

namespace encoder = quellmark_native;

constexpr int REGION0_INDEX_OFFSET = 7;  // region 0's field holds its index + 7, 1 .. 31

bool fail(UnpackedFrame& frame, std::int32_t bit) {
    frame.ok = false;
    frame.error_bit = bit;
    return false;
}

// The categories of categorization `index`, from the coded powers by the encoder's own
// procedure. bits_left is what the frame has for the region codes.
bool derive_categories(UnpackedFrame& frame, std::int32_t bits_left) {
    encoder::Fix16 power_idx[encoder::MAX_REGIONS];
    for (int r = 0; r < REGION_COUNT; ++r) power_idx[r] = static_cast<encoder::Fix16>(frame.region_power_idx[r]);
    const encoder::CategoryOffset offset =
        encoder::find_category_offset(power_idx, encoder::MAX_REGIONS, static_cast<encoder::Fix16>(bits_left));
    encoder::Fix16 category[encoder::MAX_REGIONS];
    encoder::Fix16 balance_order[encoder::MAX_CATEGORIZATIONS - 1];
    encoder::build_balance_order(power_idx, encoder::MAX_REGIONS, offset, category, balance_order);
    for (int i = 0; i < frame.categorization_index; ++i) ++category[balance_order[i]];
    for (int r = 0; r < REGION_COUNT; ++r) {
        if (category[r] < 0 || category[r] > NO_CODE_CATEGORY) return false;
        frame.region_category[r] = category[r];
    }
    return true;
}

// Reads region r's vectors: each code word, then one sign bit (1: positive) per nonzero
// level, in coefficient order. Returns false when the frame does not parse; a code cut by
// the end of the frame (allowed at categorization 31) sets cut.
bool read_region(BitCursor& cursor, int r, bool may_be_cut, bool& cut, UnpackedFrame& frame) {
    const int category = frame.region_category[r];
    const int length = encoder::coefs_per_vector[category];
    const int radix = encoder::max_level[category] + 1;
    std::int32_t* const levels = frame.level + REGION_SIZE * r;
    for (int v = 0; v < encoder::vectors_per_region[category]; ++v) {
        const std::int32_t code_start = cursor.position;
        std::int32_t vector_index = 0;
        const Decode decoded = read_vector_code(cursor, category, vector_index);
        if (decoded == Decode::no_match) return fail(frame, code_start);
        if (decoded == Decode::found && vector_index == AMBIGUOUS_CODE) return fail(frame, code_start);
        const int sign_count = decoded == Decode::found ? nonzero_levels(category, vector_index) : 0;
        if (decoded == Decode::frame_end || cursor.position + sign_count > FRAME_BITS) {
            if (!may_be_cut) return fail(frame, FRAME_BITS);
            cut = true;
            cursor.position = FRAME_BITS;
            return true;
        }
        // The index's digits are the levels, the first coefficient the most significant.
        std::int32_t* const vector = levels + length * v;
        for (int i = length - 1; i >= 0; --i) {
            vector[i] = vector_index % radix;
            vector_index /= radix;
        }
        for (int i = 0; i < length; ++i) {
            if (vector[i] != 0 && bit_at(cursor.bytes, cursor.position++) == 0) vector[i] = -vector[i];
        }
        frame.coded_count[r] += length;
    }
    return true;
}

}  // namespace

void unpack_frame(const std::uint8_t frame_bytes[FRAME_BYTES], UnpackedFrame& frame) {
    frame.ok = true;
    frame.error_bit = -1;
    frame.categorization_index = -1;
    for (int r = 0; r < REGION_COUNT; ++r) {
        frame.region_power_idx[r] = 0;
        frame.region_category[r] = NO_CODE_CATEGORY;
        frame.coded_count[r] = 0;
    }
    for (std::int32_t& level : frame.level) level = 0;

    // The power fields end by bit 5 + 27 * 16 = 437: they cannot run off the frame.
    BitCursor cursor = {frame_bytes, 0};
    const std::int32_t region0_code = read_bits(cursor, REGION0_POWER_BITS);
    if (region0_code == 0) {
        fail(frame, 0);
        return;
    }
    frame.region_power_idx[0] = region0_code - REGION0_INDEX_OFFSET;
    for (int r = 1; r < REGION_COUNT; ++r) {
        const std::int32_t start = cursor.position;
        std::int32_t column = 0;
        if (read_power_code(cursor, r, column) != Decode::found) {
            fail(frame, start);
            return;
        }
        const std::int32_t index = frame.region_power_idx[r - 1] + column - 12;
        if (index < encoder::LOWEST_CODED_INDEX || index > encoder::HIGHEST_CODED_INDEX) {
            fail(frame, start);
            return;
        }
        frame.region_power_idx[r] = index;
    }
    const std::int32_t power_bits = cursor.position;
    frame.categorization_index = read_bits(cursor, CATEGORIZATION_FIELD_BITS);
    if (!derive_categories(frame, FRAME_BITS - power_bits - CATEGORIZATION_FIELD_BITS)) {
        fail(frame, power_bits);
        return;
    }

    const bool may_be_cut = frame.categorization_index == 31;
    bool cut = false;
    for (int r = 0; r < REGION_COUNT && !cut; ++r) {
        if (frame.region_category[r] == NO_CODE_CATEGORY) continue;
        if (!read_region(cursor, r, may_be_cut, cut, frame)) return;
    }
    for (std::int32_t bit = cursor.position; bit < FRAME_BITS; ++bit) {
        if (bit_at(frame_bytes, bit) == 0) {
            fail(frame, bit);
            return;
        }
    }
}

}  // namespace quellmark_tools
