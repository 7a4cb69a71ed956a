// quellmark-decode [OPTIONS] IN OUT: decodes 960-bit frames (raw or ITU-T G.192, told
// apart by content as quellmark-frames tells them) back to audio, for listening to the
// encoder's output and measuring it: a WAV file, or headerless samples with -r.
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "tools/audio_file.h"
#include "tools/command_line.h"
#include "tools/decoder.h"
#include "tools/frame_stream.h"
#include "tools/input_bytes.h"
#include "tools/output_file.h"

namespace {

constexpr const char* PROGRAM = "quellmark-decode";
constexpr std::int32_t OUTPUT_RATE = 32000;
// 640 samples at 32 kHz: 20 ms per frame.
constexpr int FRAME_SAMPLES = 640;
// A WAV file counts its bytes in 32 bits; room for the header.
constexpr std::size_t MAX_WAV_SAMPLES = (UINT32_MAX - 1024) / 2;

void print_usage(std::FILE* stream) {
    std::fprintf(stream,
                 "usage: %s [OPTIONS] IN OUT\n"
                 "Decodes the 960-bit G.722.1 Annex C frames of IN (- for standard input), raw %d-byte\n"
                 "frames or ITU-T G.192 (told apart by content), into 16-bit mono audio at 32 kHz in OUT\n"
                 "(- for standard output): a WAV file, or headerless samples with -r. The output lines up\n"
                 "with the encoder's input (its one-frame delay removed) and is as long as the encoded\n"
                 "input, 640 samples per frame. A frame flagged bad in G.192, or one that does not\n"
                 "parse, is concealed. A decoder for listening and measurement, in floating point: not a\n"
                 "bit-exact reference of any other decoder. OUT is replaced only when all is decoded.\n"
                 "  -f, --format FMT   read IN as raw %d-byte frames (raw) or ITU-T G.192 (g192) whatever\n"
                 "                     it looks like: a G.192 record that is not well formed is concealed\n"
                 "  -r, --raw          OUT is headerless: signed 16-bit little-endian mono samples\n"
                 "  -d, --delay        keep the encoder's delay: the 640 samples before the input first,\n"
                 "                     and not the last frame's (no later frame completes them)\n"
                 "  -n, --noise-fill   fill the coefficients without a level with noise of the power\n"
                 "                     their region's index says: noise sounds right, tones get noisier\n"
                 "  -q, --quiet        no summary on the error stream\n"
                 "%s"
                 "See the manual page quellmark-decode(1).\n",
                 PROGRAM, quellmark_tools::FRAME_BYTES, quellmark_tools::FRAME_BYTES, quellmark_tools::COMMON_OPTION_HELP);
}

// The long options for getopt_long, ended by the all-zero entry. Their letters match the short
// string "f:rdnq", where only f takes an argument.
const option LONG_OPTIONS[] = {
    {"format", required_argument, nullptr, 'f'},
    {"raw", no_argument, nullptr, 'r'},
    {"delay", no_argument, nullptr, 'd'},
    {"noise-fill", no_argument, nullptr, 'n'},
    {"quiet", no_argument, nullptr, 'q'},
    {nullptr, 0, nullptr, 0},
};
const quellmark_tools::ToolCommand TOOL = {PROGRAM, print_usage, "f:rdnq", LONG_OPTIONS};

// Reports through the shared helper with this tool's name and usage.
int report_error(const std::string& message) { return quellmark_tools::report_error(TOOL, message); }

// A line on the error stream prefixed with the program name, without changing the exit status.
void note(const std::string& message) { std::fprintf(stderr, "%s: %s\n", PROGRAM, message.c_str()); }

// The command line after parsing; format matters only when format_given is set.
struct Options {
    bool format_given;
    quellmark_tools::FrameFormat format;  // when given: IN's format, not told by content
    bool raw_output;
    quellmark_tools::DecodeOptions decode;
    bool quiet;
    const char* in_path;
    const char* out_path;
};

// Returns -1 when the options are read into options, else the status to exit with.
int parse_options(int argc, char** argv, Options& options) {
    // Defaults: the format is told by content, WAV output, no delay kept, no noise fill and a
    // summary printed.
    options = Options{false, quellmark_tools::FrameFormat::raw, false, {false, false}, false, nullptr, nullptr};
    // Each option letter reaches this callback. Returning false after a usage error for an unknown
    // --format name stops the parse, and a nonnegative status from read_options is then the exit
    // status.
    const int status = quellmark_tools::read_options(TOOL, argc, argv, [&](int option_char, const char* argument) {
        if (option_char == 'f') {
            if (!quellmark_tools::parse_frame_format(argument, options.format)) {
                quellmark_tools::usage_error(TOOL, std::string("--format takes raw or g192, not '") + argument + "'");
                return false;
            }
            options.format_given = true;
        }
        if (option_char == 'r') options.raw_output = true;
        if (option_char == 'd') options.decode.keep_delay = true;
        if (option_char == 'n') options.decode.noise_fill = true;
        if (option_char == 'q') options.quiet = true;
        return true;
    });
    if (status >= 0) return status;
    // Exactly two operands must follow the options, IN then OUT, starting at optind.
    if (argc - optind != 2) return quellmark_tools::operand_error(TOOL);
    options.in_path = argv[optind];
    options.out_path = argv[optind + 1];
    return -1;
}

// bytes as whole records of the format the user named. In G.192 a record that is not
// well formed counts as a frame to conceal, like one flagged bad: a damaged stream still
// decodes, where telling it by content would read it as raw frames.
quellmark_tools::FrameStream stream_in_format(const std::vector<std::uint8_t>& bytes, quellmark_tools::FrameFormat format) {
    // Counts whole records of the named format, whatever they hold; a trailing partial record is
    // left for check_stream to refuse. starts_like_g192 stays false, so no message is built about
    // G.192 defects.
    quellmark_tools::FrameStream stream = {format, bytes.size() / quellmark_tools::record_bytes(format), 0, false, 0, -1};
    if (format == quellmark_tools::FrameFormat::g192) {
        for (std::size_t f = 0; f < stream.frame_count; ++f) {
            // Only records that are well formed and flagged bad are counted here; other ill-formed
            // records are not.
            if (quellmark_tools::g192_flagged_bad(bytes.data() + f * quellmark_tools::G192_RECORD_BYTES)) {
                ++stream.flagged_bad_count;
            }
        }
    }
    return stream;
}

// The frames of bytes, or false with the reason in error: they must be G.192 or a whole
// number of raw frames, at least one.
bool check_stream(const std::vector<std::uint8_t>& bytes, const quellmark_tools::FrameStream& stream, const char* name,
                  std::string& error) {
    // An empty input is refused whatever the format.
    if (bytes.empty()) {
        error = std::string(name) + ": no frames (empty input)";
        return false;
    }
    // Only a format named with -f can reach this: classify_frame_stream never returns G.192 with a
    // partial record.
    if (stream.format == quellmark_tools::FrameFormat::g192 && bytes.size() % quellmark_tools::G192_RECORD_BYTES != 0) {
        error = std::string(name) + ": " + std::to_string(bytes.size()) + " bytes are not a whole number of " +
                std::to_string(quellmark_tools::G192_RECORD_BYTES) + "-byte G.192 records";
        return false;
    }
    // A raw length with leftover bytes. If the stream opened like G.192, for example a G.192 file
    // cut off mid-record, the defect is added to explain it.
    if (stream.format == quellmark_tools::FrameFormat::raw && bytes.size() % quellmark_tools::FRAME_BYTES != 0) {
        error = std::string(name) + ": " + std::to_string(bytes.size()) + " bytes are not a whole number of " +
                std::to_string(quellmark_tools::FRAME_BYTES) + "-byte frames";
        if (stream.starts_like_g192) {
            error += "; " + quellmark_tools::describe_g192_defect(stream, bytes.data(), bytes.size());
        }
        return false;
    }
    return true;
}

// Signed samples as little-endian pairs: -2 is 0xFFFE, written as 0xFE then 0xFF.
std::vector<std::uint8_t> raw_sample_bytes(const std::vector<std::int16_t>& samples) {
    std::vector<std::uint8_t> bytes(2 * samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const std::uint16_t bits = static_cast<std::uint16_t>(samples[i]);
        bytes[2 * i] = static_cast<std::uint8_t>(bits & 0xFF);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(bits >> 8);
    }
    return bytes;
}

// Reads, decodes and writes; returns the status.
int decode(const Options& options, const char* in_name, quellmark_tools::OutputFile& output, double start) {
    std::vector<std::uint8_t> bytes;
    std::string error;
    // The output is already open, so each early return discards it to remove the temporary file.
    if (!quellmark_tools::read_input_bytes(options.in_path, bytes, error)) {
        quellmark_tools::discard_output(output);
        return report_error(error);
    }
    const quellmark_tools::FrameStream stream =
        options.format_given ? stream_in_format(bytes, options.format)
                             : quellmark_tools::classify_frame_stream(bytes.data(), bytes.size());
    if (!check_stream(bytes, stream, in_name, error)) {
        quellmark_tools::discard_output(output);
        return report_error(error);
    }
    // A WAV output holds at most MAX_WAV_SAMPLES / 640 = 3355442 frames; -r has no such limit.
    if (!options.raw_output && stream.frame_count > MAX_WAV_SAMPLES / FRAME_SAMPLES) {
        quellmark_tools::discard_output(output);
        return report_error(std::string(in_name) + ": " + std::to_string(stream.frame_count) +
                            " frames are more than a WAV file holds (-r writes them headerless)");
    }

    const quellmark_tools::DecodedAudio audio = quellmark_tools::decode_stream(bytes.data(), stream, options.decode);
    // Worked out before bytes is freed, because describe_g192_defect reads the input bytes.
    const bool read_as_raw_despite_g192_start =
        stream.starts_like_g192 && stream.format == quellmark_tools::FrameFormat::raw;
    const std::string g192_defect =
        read_as_raw_despite_g192_start ? quellmark_tools::describe_g192_defect(stream, bytes.data(), bytes.size()) : "";
    // The input is released before the output bytes are built, so the two buffers are not held at
    // once.
    bytes = std::vector<std::uint8_t>();
    std::vector<std::uint8_t> out_bytes;
    if (options.raw_output) {
        out_bytes = raw_sample_bytes(audio.samples);
    } else if (!quellmark_tools::wav_file_bytes(audio.samples, OUTPUT_RATE, out_bytes, error)) {
        quellmark_tools::discard_output(output);
        return report_error(error);
    }
    quellmark_tools::write_output(output, out_bytes.data(), out_bytes.size());
    // No discard is needed here: on failure finish_output has already removed the temporary file.
    if (!quellmark_tools::finish_output(output, error)) return report_error(error);

    // Concealment is news about the input: it is reported even when quiet.
    if (audio.concealed != 0) {
        // For example "in.g192: 3 of 500 frames concealed (2 flagged bad)".
        std::string message = std::string(in_name) + ": " + std::to_string(audio.concealed) + " of " +
                              std::to_string(stream.frame_count) + " frames concealed";
        if (stream.flagged_bad_count != 0) message += " (" + std::to_string(stream.flagged_bad_count) + " flagged bad)";
        // A stream that starts like G.192 but was read as raw most likely decodes as noise and
        // conceals frames, so the message names the defect and the -f g192 way to read it.
        if (read_as_raw_despite_g192_start) message += "; read as raw frames (-f g192 reads it as G.192), for " + g192_defect;
        note(message);
    }
    if (!options.quiet) {
        // For example 100 frames give 100 * 640 / 32000 = 2 s of audio.
        const double audio_seconds = static_cast<double>(stream.frame_count) * FRAME_SAMPLES / OUTPUT_RATE;
        double cpu = quellmark_tools::cpu_seconds() - start;
        // The floor keeps the real-time ratio finite for a run too short to measure.
        if (cpu < 1e-6) cpu = 1e-6;
        std::string summary = std::string(in_name) + ": " + std::to_string(stream.frame_count) + " frames";
        if (stream.format == quellmark_tools::FrameFormat::g192) summary += " (G.192)";
        char figures[160];
        std::snprintf(figures, sizeof figures, ", %.2f s of audio, decoded in %.3f s of CPU time (%.0fx real time)",
                      audio_seconds, cpu, audio_seconds / cpu);
        summary += figures;
        if (audio.clipped != 0) summary += "; " + std::to_string(audio.clipped) + " samples clipped to 16 bits";
        note(summary);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Taken before anything else, so the CPU time covers parsing, reading, decoding and writing.
    const double start = quellmark_tools::cpu_seconds();
    Options options;
    const int status = parse_options(argc, argv, options);
    if (status >= 0) return status;
    const char* in_name = quellmark_tools::input_name(options.in_path);

    // The output first, so that an unwritable one is known before the input is read.
    quellmark_tools::OutputFile output;
    std::string error;
    // A failure here has created no temporary file, so there is nothing to discard.
    if (!quellmark_tools::open_output(options.out_path, PROGRAM, output, error)) return report_error(error);
    try {
        return decode(options, in_name, output, start);
    } catch (const std::bad_alloc&) {
        quellmark_tools::discard_output(output);
        return report_error(std::string(in_name) + ": out of memory");
    }
}
