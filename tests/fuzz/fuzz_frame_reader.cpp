// libFuzzer target: arbitrary bytes as one frame for the frame reader.
//
// The input is cut or padded (with 1 bits, the fill) to exactly 120 bytes in a heap
// block of that size, so that any read past the frame is an ASan report. Whatever the
// bytes, the reader must accept or reject without touching them, give the same report
// twice, and give a report that adds up. The frame's G.192 record must read back as
// the same frame, and a record with one word spoiled must be refused at that word.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "encoder/tables.h"
#include "tools/frame_reader.h"
#include "tools/frame_stream.h"

namespace {

using quellmark_tools::FRAME_BITS;
using quellmark_tools::FRAME_BYTES;
using quellmark_tools::FrameReport;
using quellmark_tools::read_frame;
using quellmark_tools::REGION_COUNT;

namespace tables = quellmark_native;

constexpr int CODED_CATEGORIES = 7;  // category 7 has no code and no bits

// Bounds of a well-formed frame, from the code tables: the region-power fields, and
// the bits of one whole region code (every vector's code word and sign bits).
struct Bounds {
    std::int32_t min_power_bits;
    std::int32_t max_power_bits;
    std::int32_t min_region_bits[CODED_CATEGORIES];
    std::int32_t max_region_bits[CODED_CATEGORIES];
};

std::int32_t nonzero_levels(int category, int vector_index) {
    const int radix = tables::max_level[category] + 1;
    std::int32_t count = 0;
    for (int i = 0; i < tables::coefs_per_vector[category]; ++i) {
        if (vector_index % radix != 0) ++count;
        vector_index /= radix;
    }
    return count;
}

Bounds make_bounds() {
    Bounds bounds = {};
    bounds.min_power_bits = bounds.max_power_bits = 5;  // region 0's fixed field
    for (int region = 1; region < REGION_COUNT; ++region) {
        std::int32_t shortest = 99;
        std::int32_t longest = 0;
        for (int column = 0; column < 24; ++column) {
            const std::int32_t length = tables::power_diff_len_table[region][column];
            if (length <= 0) continue;
            if (length < shortest) shortest = length;
            if (length > longest) longest = length;
        }
        bounds.min_power_bits += shortest;
        bounds.max_power_bits += longest;
    }
    for (int category = 0; category < CODED_CATEGORIES; ++category) {
        std::int32_t shortest = 99;
        std::int32_t longest = 0;
        for (int index = 0; index < tables::vq_table_size[category]; ++index) {
            const std::int32_t bits = tables::vq_length_tables[category][index] + nonzero_levels(category, index);
            if (bits < shortest) shortest = bits;
            if (bits > longest) longest = bits;
        }
        bounds.min_region_bits[category] = shortest * tables::vectors_per_region[category];
        bounds.max_region_bits[category] = longest * tables::vectors_per_region[category];
    }
    return bounds;
}

const Bounds& bounds() {
    static const Bounds value = make_bounds();
    return value;
}

[[noreturn]] void fault(const char* what, const FrameReport& report) {
    std::fprintf(stderr,
                 "fuzz_frame_reader: %s\n  ok %d, error bit %d, message \"%.*s\"\n"
                 "  power bits %d, categorization %d, region bits %d, fill bits %d, cut %d\n",
                 what, report.ok ? 1 : 0, static_cast<int>(report.error_bit), static_cast<int>(sizeof report.message),
                 report.message, static_cast<int>(report.power_bits), static_cast<int>(report.categorization_index),
                 static_cast<int>(report.region_bits), static_cast<int>(report.fill_bits), report.cut ? 1 : 0);
    std::abort();
}

bool same_report(const FrameReport& a, const FrameReport& b) {
    if (a.ok != b.ok || a.error_bit != b.error_bit || a.power_bits != b.power_bits ||
        a.categorization_index != b.categorization_index || a.region_bits != b.region_bits ||
        a.fill_bits != b.fill_bits || a.cut != b.cut) {
        return false;
    }
    if (std::strncmp(a.message, b.message, sizeof a.message) != 0) return false;
    for (int r = 0; r < REGION_COUNT; ++r) {
        if (a.region_power_idx[r] != b.region_power_idx[r] || a.region_category[r] != b.region_category[r] ||
            a.region_bit_count[r] != b.region_bit_count[r]) {
            return false;
        }
    }
    return true;
}

void check_rejected(const FrameReport& report) {
    if (report.error_bit < 0 || report.error_bit > FRAME_BITS) fault("rejected at a bit outside the frame", report);
    if (std::memchr(report.message, '\0', sizeof report.message) == nullptr || report.message[0] == '\0') {
        fault("rejected without a terminated message", report);
    }
}

void check_accepted(const FrameReport& report, const std::uint8_t* frame) {
    const Bounds& limits = bounds();
    if (report.error_bit != -1 || report.message[0] != '\0') fault("accepted with an error", report);
    if (report.power_bits < limits.min_power_bits || report.power_bits > limits.max_power_bits) {
        fault("power bits outside what the code tables allow", report);
    }
    if (report.categorization_index < 0 || report.categorization_index > 31) {
        fault("categorization outside 0..31", report);
    }
    if (report.region_bits < 0 || report.fill_bits < 0 ||
        report.power_bits + 5 + report.region_bits + report.fill_bits != FRAME_BITS) {
        fault("the fields do not add up to 960 bits", report);
    }
    if (report.cut && (report.categorization_index != 31 || report.fill_bits != 0)) {
        fault("a cut frame that is not categorization 31 without fill", report);
    }

    std::int32_t region_sum = 0;
    std::int32_t last_coded = -1;  // only the region that a cut stops in may be short
    for (int r = 0; r < REGION_COUNT; ++r) {
        const std::int32_t index = report.region_power_idx[r];
        if (index < (r == 0 ? -6 : -15) || index > 24) fault("region power index out of range", report);
        if (r > 0) {
            const std::int32_t step = index - report.region_power_idx[r - 1];
            if (step < -12 || step > 11) fault("region power step outside the code table", report);
        }
        const std::int32_t category = report.region_category[r];
        if (category < 0 || category > 7) fault("category outside 0..7", report);
        const std::int32_t bits = report.region_bit_count[r];
        if (category == 7 && bits != 0) fault("a category-7 region with bits", report);
        if (bits > 0) last_coded = r;
        region_sum += bits;
    }
    if (region_sum != report.region_bits) fault("region bit counts do not sum to the region bits", report);
    for (int r = 0; r < REGION_COUNT; ++r) {
        const std::int32_t category = report.region_category[r];
        if (category == 7) continue;
        const std::int32_t bits = report.region_bit_count[r];
        const bool whole = !report.cut || r < last_coded;
        if (bits > limits.max_region_bits[category] || (whole && bits < limits.min_region_bits[category])) {
            fault("a region's bit count outside what its category's code allows", report);
        }
    }

    // The fill is checked to its last bit: a 0 there must be rejected at that very bit.
    if (report.fill_bits > 0) {
        std::unique_ptr<std::uint8_t[]> spoiled(new std::uint8_t[FRAME_BYTES]);
        std::memcpy(spoiled.get(), frame, FRAME_BYTES);
        spoiled[FRAME_BYTES - 1] &= 0xfe;
        const FrameReport again = read_frame(spoiled.get());
        if (again.ok || again.error_bit != FRAME_BITS - 1) fault("a 0 in the last fill bit is not rejected there", again);
    }
}

// The frame as G.192 and back; then one word of the record, chosen by the input,
// replaced by a value from the input: refused at that word unless the value is the
// word itself or, for a bit word, the other bit word.
void check_g192(const std::uint8_t* frame, const std::uint8_t* data, std::size_t size) {
    using quellmark_tools::G192_RECORD_BYTES;
    std::unique_ptr<std::uint8_t[]> record(new std::uint8_t[G192_RECORD_BYTES]);
    std::unique_ptr<std::uint8_t[]> back(new std::uint8_t[FRAME_BYTES]);
    quellmark_tools::frame_to_g192(frame, record.get());
    const quellmark_tools::FrameStream stream = quellmark_tools::classify_frame_stream(record.get(), G192_RECORD_BYTES);
    if (stream.format != quellmark_tools::FrameFormat::g192 || stream.frame_count != 1 ||
        quellmark_tools::g192_to_frame(record.get(), back.get()) != -1 || std::memcmp(back.get(), frame, FRAME_BYTES) != 0) {
        std::fprintf(stderr, "fuzz_frame_reader: the G.192 record does not read back as the frame\n");
        std::abort();
    }
    if (size < 4) return;
    const std::int32_t word = static_cast<std::int32_t>((data[0] | data[1] << 8) % quellmark_tools::G192_RECORD_WORDS);
    const std::uint16_t value = static_cast<std::uint16_t>(data[2] | data[3] << 8);
    const std::uint16_t old_value = quellmark_tools::g192_word(record.get(), word);
    record[2 * word] = static_cast<std::uint8_t>(value & 0xFF);
    record[2 * word + 1] = static_cast<std::uint8_t>(value >> 8);
    const bool still_well_formed =
        value == old_value || (word >= 2 && (value == quellmark_tools::G192_BIT_0 || value == quellmark_tools::G192_BIT_1));
    const std::int32_t refused_at = quellmark_tools::g192_to_frame(record.get(), back.get());
    if (refused_at != (still_well_formed ? -1 : word)) {
        std::fprintf(stderr, "fuzz_frame_reader: word %d set to 0x%04X: refused at %d\n", static_cast<int>(word),
                     static_cast<unsigned>(value), static_cast<int>(refused_at));
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::unique_ptr<std::uint8_t[]> frame(new std::uint8_t[FRAME_BYTES]);
    const std::size_t taken = size < FRAME_BYTES ? size : FRAME_BYTES;
    if (taken > 0) std::memcpy(frame.get(), data, taken);
    std::memset(frame.get() + taken, 0xff, FRAME_BYTES - taken);

    const FrameReport report = read_frame(frame.get());
    const FrameReport again = read_frame(frame.get());
    if (!same_report(report, again)) fault("two readings of one frame differ", report);
    if (std::memcmp(frame.get(), data, taken) != 0) fault("the reader changed the frame", report);

    if (report.ok) {
        check_accepted(report, frame.get());
    } else {
        check_rejected(report);
    }
    check_g192(frame.get(), data, size);
    return 0;
}
