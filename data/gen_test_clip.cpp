// Writes the test clip as raw signed 16-bit little-endian samples:
//   quellmark_gen_test_clip <output file>
#include <cstdint>
#include <cstdio>

#include "data/test_clip_generator.h"

namespace {

// Both buffers live at namespace scope rather than on the stack, and the byte buffer holds two
// bytes per sample.
std::int16_t clip[TEST_CLIP_SAMPLES];
std::uint8_t clip_bytes[2 * TEST_CLIP_SAMPLES];

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output file>\n", argc > 0 ? argv[0] : "quellmark_gen_test_clip");
        return 2;
    }
    generate_test_clip(clip);
    for (std::int32_t n = 0; n < TEST_CLIP_SAMPLES; ++n) {
        // The cast to unsigned keeps the two's-complement bits, so -12 becomes 0xFFF4 and is
        // stored as F4 then FF, low byte first.
        const auto bits = static_cast<std::uint16_t>(clip[n]);
        clip_bytes[2 * n] = static_cast<std::uint8_t>(bits & 0xFFu);
        clip_bytes[2 * n + 1] = static_cast<std::uint8_t>(bits >> 8);
    }
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    // Buffered data can fail to reach the file only at fclose, so both results are checked and
    // either failure returns 1.
    const bool written = std::fwrite(clip_bytes, 1, sizeof clip_bytes, out) == sizeof clip_bytes;
    const bool closed = std::fclose(out) == 0;
    if (!written || !closed) {
        std::fprintf(stderr, "%s: write failed\n", argv[1]);
        return 1;
    }
    return 0;
}
