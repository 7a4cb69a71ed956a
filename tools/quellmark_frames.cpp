// quellmark-frames [OPTIONS] FILE: parses every frame of FILE (raw 120-byte frames or
// ITU-T G.192, told apart by content) with the frame reader and prints one line per
// frame; any frame that does not parse fails the run. With -o it also converts the
// frames from one format to the other.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "tools/command_line.h"
#include "tools/frame_reader.h"
#include "tools/frame_stream.h"
#include "tools/input_bytes.h"
#include "tools/output_file.h"

namespace {

using quellmark_tools::FrameFormat;

constexpr const char* PROGRAM = "quellmark-frames";

// Usage text, sent to whichever stream the shared option code passes in.
void print_usage(std::FILE* stream) {
    std::fprintf(stream,
                 "usage: %s [-o OUT [-f FMT]] FILE\n"
                 "Parses the frames of FILE (- for standard input), raw %d-byte frames back to back or\n"
                 "ITU-T G.192 (told apart by content), with the code tables alone and prints, per frame,\n"
                 "its power-code bits, categorization, region-code bits and fill bits. Exits with status 1\n"
                 "if any frame does not parse.\n"
                 "  -o, --output OUT   also write the frames to OUT, only if every frame parses (- for\n"
                 "                     standard output, in place of the frame lines)\n"
                 "  -f, --format FMT   OUT holds raw frames (raw, the default) or G.192 (g192)\n"
                 "%s"
                 "See the manual page quellmark-frames(1).\n",
                 PROGRAM, quellmark_tools::FRAME_BYTES, quellmark_tools::COMMON_OPTION_HELP);
}

// Long forms of -o and -f; the null entry ends the table.
const option LONG_OPTIONS[] = {
    {"output", required_argument, nullptr, 'o'},
    {"format", required_argument, nullptr, 'f'},
    {nullptr, 0, nullptr, 0},
};
// Both letters take an argument, as their colons mark.
const quellmark_tools::ToolCommand TOOL = {PROGRAM, print_usage, "o:f:", LONG_OPTIONS};

int report_error(const std::string& message) { return quellmark_tools::report_error(TOOL, message); }

struct Options {
    // null means no conversion; "-" means standard output.
    const char* out_path;  // null: no conversion
    // Only used when out_path is set.
    FrameFormat out_format;
    const char* in_path;
};

// Returns -1 when the options are read into options, else the status to exit with.
int parse_options(int argc, char** argv, Options& options) {
    options = Options{nullptr, FrameFormat::raw, nullptr};
    // The default raw cannot show whether -f was given, so a flag records it in order to reject -f
    // without -o.
    bool format_given = false;
    const int status = quellmark_tools::read_options(TOOL, argc, argv, [&](int option_char, const char* argument) {
        // Assumes only 'o' and 'f' reach the lambda.
        if (option_char == 'o') {
            options.out_path = argument;
            return true;
        }
        format_given = true;  // 'f'
        if (!parse_frame_format(argument, options.out_format)) {
            quellmark_tools::usage_error(TOOL, std::string("--format takes raw or g192, not '") + argument + "'");
            return false;
        }
        return true;
    });
    if (status >= 0) return status;
    // Exactly one input operand.
    if (argc - optind != 1) return quellmark_tools::operand_error(TOOL);
    if (format_given && options.out_path == nullptr) {
        return quellmark_tools::usage_error(TOOL, "--format is the format of the output that -o names");
    }
    options.in_path = argv[optind];
    return -1;
}

// Reads, parses and converts; returns the status.
int read_frames(const Options& options, const char* name) {
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (!quellmark_tools::read_input_bytes(options.in_path, bytes, error)) return report_error(error);
    // The format is decided from the bytes, not from an option or the file name.
    const quellmark_tools::FrameStream stream = quellmark_tools::classify_frame_stream(bytes.data(), bytes.size());
    // Raw frames must fill the input exactly. When the content starts like G.192 but was not taken
    // as such, the G.192 defect is added to explain why.
    if (stream.format == FrameFormat::raw && bytes.size() % quellmark_tools::FRAME_BYTES != 0) {
        std::string message = std::string(name) + ": " + std::to_string(bytes.size()) +
                              " bytes are not a whole number of " + std::to_string(quellmark_tools::FRAME_BYTES) +
                              "-byte frames";
        if (stream.starts_like_g192) message += "; " + quellmark_tools::describe_g192_defect(stream, bytes.data(), bytes.size());
        return report_error(message);
    }

    const bool converting = options.out_path != nullptr;
    // Frame lines go to standard output unless the converted frames go there. With -o out.g192
    // lines are printed; with -o - they are not.
    const bool frame_lines = !converting || std::strcmp(options.out_path, "-") != 0;
    // Converted frames are held until every frame has parsed: even standard output gets
    // all of them or nothing.
    std::vector<std::uint8_t> converted;

    // Record f starts at f times the record size of the detected format.
    const std::size_t record_size = quellmark_tools::record_bytes(stream.format);
    std::size_t failed = 0;
    // Keeps going after a failure so that every bad frame is reported in one run.
    for (std::size_t f = 0; f < stream.frame_count; ++f) {
        const std::uint8_t* record = bytes.data() + f * record_size;
        std::uint8_t frame[quellmark_tools::FRAME_BYTES];
        if (stream.format == FrameFormat::g192 && quellmark_tools::g192_flagged_bad(record)) {
            // A lost frame has no bits to parse; it fails the check like a frame that does not parse.
            std::fprintf(stderr, "%s: %s: frame %zu: flagged bad (G.192 sync word 0x6B20)\n", PROGRAM, name, f);
            ++failed;
            continue;
        }
        if (stream.format == FrameFormat::g192) {
            quellmark_tools::g192_to_frame(record, frame);  // well formed: the whole stream was checked
        } else {
            std::memcpy(frame, record, quellmark_tools::FRAME_BYTES);
        }
        const quellmark_tools::FrameReport report = quellmark_tools::read_frame(frame);
        if (!report.ok) {
            // error_bit locates the failure inside the frame.
            std::fprintf(stderr, "%s: %s: frame %zu, bit %" PRId32 ": %s\n", PROGRAM, name, f, report.error_bit,
                         report.message);
            ++failed;
            continue;
        }
        if (frame_lines) {
            std::printf("frame %zu: power bits %" PRId32 ", categorization %" PRId32 ", region bits %" PRId32
                        ", fill bits %" PRId32 "%s\n",
                        f, report.power_bits, report.categorization_index, report.region_bits, report.fill_bits,
                        report.cut ? " (region codes cut at the end of the frame)" : "");
        }
        // Frames are only appended to the buffer here; nothing reaches OUT until every frame has
        // parsed.
        if (converting) {
            if (options.out_format == FrameFormat::g192) {
                std::uint8_t g192[quellmark_tools::G192_RECORD_BYTES];
                quellmark_tools::frame_to_g192(frame, g192);
                converted.insert(converted.end(), g192, g192 + sizeof g192);
            } else {
                converted.insert(converted.end(), frame, frame + sizeof frame);
            }
        }
    }
    // A failed flush shows that earlier printf output was lost, for example to a full disk.
    if (frame_lines && std::fflush(stdout) != 0) return report_error("cannot write standard output");
    // Example: "in.bit: 3 of 50 frames do not parse".
    if (failed != 0) {
        std::string message = std::string(name) + ": " + std::to_string(failed) + " of " +
                              std::to_string(stream.frame_count) + " frames do not parse";
        // Adds the G.192 defect found, since content that starts like G.192 was read as raw
        // frames.
        if (stream.starts_like_g192) {
            message += "; read as raw frames, for " + quellmark_tools::describe_g192_defect(stream, bytes.data(), bytes.size());
        }
        return report_error(message);
    }
    // OUT is opened only after every frame has parsed, so an existing OUT stays untouched when any
    // frame fails.
    if (converting) {
        quellmark_tools::OutputFile output;
        if (!quellmark_tools::open_output(options.out_path, PROGRAM, output, error)) return report_error(error);
        // The whole buffer goes out in one write.
        quellmark_tools::write_output(output, converted.data(), converted.size());
        if (!quellmark_tools::finish_output(output, error)) return report_error(error);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    const int status = parse_options(argc, argv, options);
    if (status >= 0) return status;
    // The name used in messages, taken from the input path.
    const char* name = quellmark_tools::input_name(options.in_path);
    // bad_alloc can come from holding the whole input or the converted frames.
    try {
        return read_frames(options, name);
    } catch (const std::bad_alloc&) {
        return report_error(std::string(name) + ": out of memory");
    }
}
