// quellmark-frames FILE: parses every 120-byte frame of FILE with the frame reader
// and prints one line per frame; any frame that does not parse fails the run.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/frame_reader.h"
#include "tools/input_bytes.h"

namespace {

constexpr const char* PROGRAM = "quellmark-frames";

void print_usage(std::FILE* stream) {
    std::fprintf(stream,
                 "usage: %s FILE\n"
                 "Parses the back-to-back %d-byte frames of FILE (- for standard input) with the code\n"
                 "tables alone and prints, per frame, its power-code bits, categorization, region-code\n"
                 "bits and fill bits. Exits with status 1 if any frame does not parse.\n",
                 PROGRAM, quellmark_tools::FRAME_BYTES);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        print_usage(stdout);
        return 0;
    }
    if (argc != 2) {
        print_usage(stderr);
        return 1;
    }
    const char* path = argv[1];
    const char* name = std::strcmp(path, "-") == 0 ? "standard input" : path;

    std::vector<std::uint8_t> bytes;
    std::string error;
    if (!quellmark_tools::read_input_bytes(path, bytes, error)) {
        std::fprintf(stderr, "%s: %s\n", PROGRAM, error.c_str());
        return 1;
    }
    if (bytes.size() % quellmark_tools::FRAME_BYTES != 0) {
        std::fprintf(stderr, "%s: %s: %zu bytes are not a whole number of %d-byte frames\n", PROGRAM, name,
                     bytes.size(), quellmark_tools::FRAME_BYTES);
        return 1;
    }

    const std::size_t frame_count = bytes.size() / quellmark_tools::FRAME_BYTES;
    std::size_t failed = 0;
    for (std::size_t f = 0; f < frame_count; ++f) {
        const quellmark_tools::FrameReport report =
            quellmark_tools::read_frame(bytes.data() + f * quellmark_tools::FRAME_BYTES);
        if (!report.ok) {
            std::fprintf(stderr, "%s: %s: frame %zu, bit %" PRId32 ": %s\n", PROGRAM, name, f, report.error_bit,
                         report.message);
            ++failed;
            continue;
        }
        std::printf("frame %zu: power bits %" PRId32 ", categorization %" PRId32 ", region bits %" PRId32
                    ", fill bits %" PRId32 "%s\n",
                    f, report.power_bits, report.categorization_index, report.region_bits, report.fill_bits,
                    report.cut ? " (region codes cut at the end of the frame)" : "");
    }
    if (std::fflush(stdout) != 0) {
        std::fprintf(stderr, "%s: cannot write standard output\n", PROGRAM);
        return 1;
    }
    if (failed != 0) {
        std::fprintf(stderr, "%s: %s: %zu of %zu frames do not parse\n", PROGRAM, name, failed, frame_count);
        return 1;
    }
    return 0;
}
