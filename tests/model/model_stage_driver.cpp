// model_stage_driver MODE IN OUT: runs one stage of the native encoder build on
// records of raw s16le values, so that compare_with_model.py can feed it inputs that
// no sample buffer produces (full-scale coefficients, any norm_shift) and check the
// result against the Python model.
//
//   front  record: h[640] x[640]     -> v[640] as folded, its peak, its magnitude sum
//                                       (low and high 16 bits), norm_shift, c[640]
//   dct    record: shift v[640]      -> c[640], the transform of v scaled by shift
//   frame  record: region_count norm_shift coefs[640]  -> 120 frame bytes
// The front end runs as the frame loop runs it: two fold steps (h after silence, then x
// after h) fold and measure the frame, the shift is chosen from the measurement and
// applied by the transform.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "encoder/encoder.h"

namespace {

namespace encoder = QUELLMARK_BUILD;
using encoder::Fix16;

bool read_record(std::FILE* in, Fix16* values, std::size_t count) {
    std::vector<std::uint8_t> bytes(2 * count);
    if (std::fread(bytes.data(), 1, bytes.size(), in) != bytes.size()) return false;
    for (std::size_t k = 0; k < count; ++k) {
        values[k] = static_cast<Fix16>(static_cast<std::uint16_t>(bytes[2 * k] | (bytes[2 * k + 1] << 8)));
    }
    return true;
}

void write_values(std::FILE* out, const Fix16* values, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
        const auto u = static_cast<std::uint16_t>(values[k]);
        std::fputc(u & 0xFF, out);
        std::fputc(u >> 8, out);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: model_stage_driver front|dct|frame IN OUT\n");
        return 2;
    }
    std::FILE* in = std::fopen(argv[2], "rb");
    std::FILE* out = std::fopen(argv[3], "wb");
    if (in == nullptr || out == nullptr) {
        std::fprintf(stderr, "model_stage_driver: cannot open %s or %s\n", argv[2], argv[3]);
        return 1;
    }
    const char* mode = argv[1];
    Fix16 record[1280 + 2];
    Fix16 result[640];
    if (std::strcmp(mode, "front") == 0) {
        const Fix16 silence[640] = {};
        Fix16 folded[640];
        Fix16 carried[640];
        while (read_record(in, record, 1280)) {
            std::memset(carried, 0, sizeof carried);
            encoder::window_and_fold(silence, record, carried, folded);
            const encoder::FrameMagnitudes magnitudes = encoder::window_and_fold(record, record + 640, folded, carried);
            const Fix16 shift = encoder::normalize_measured_frame(folded, magnitudes);
            encoder::dct_iv_640_scaled(folded, shift, result);
            const auto sum = static_cast<std::uint32_t>(magnitudes.magnitude_sum);
            const Fix16 measured[4] = {static_cast<Fix16>(magnitudes.max_magnitude), static_cast<Fix16>(sum & 0xFFFF),
                                       static_cast<Fix16>(sum >> 16), shift};
            write_values(out, folded, 640);
            write_values(out, measured, 4);
            write_values(out, result, 640);
        }
    } else if (std::strcmp(mode, "dct") == 0) {
        while (read_record(in, record, 641)) {
            encoder::dct_iv_640_scaled(record + 1, record[0], result);
            write_values(out, result, 640);
        }
    } else if (std::strcmp(mode, "frame") == 0) {
        std::uint8_t frame_bytes[encoder::FRAME_BYTES];
        while (read_record(in, record, 642)) {
            std::memcpy(result, record + 2, sizeof result);
            encoder::encode_frame(encoder::FRAME_BITS, record[0], result, record[1], frame_bytes);
            std::fwrite(frame_bytes, 1, sizeof frame_bytes, out);
        }
    } else {
        std::fprintf(stderr, "model_stage_driver: unknown mode %s\n", mode);
        return 2;
    }
    const bool failed = std::fclose(out) != 0;
    std::fclose(in);
    return failed ? 1 : 0;
}
