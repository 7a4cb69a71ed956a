// quellmark-encode [OPTIONS] IN OUT: codes an audio file with the native encoder build
// into 960-bit frames, raw or in ITU-T G.192, so that its output can be inspected,
// compared, fed to quellmark-frames or to other codec tools.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "encoder/encoder.h"
#include "tools/audio_file.h"
#include "tools/command_line.h"
#include "tools/frame_stream.h"
#include "tools/input_bytes.h"
#include "tools/output_file.h"

namespace {

namespace encoder = QUELLMARK_BUILD;
using quellmark_tools::FrameFormat;

constexpr const char* PROGRAM = "quellmark-encode";
constexpr double SECONDS_PER_FRAME = static_cast<double>(encoder::FRAME_SAMPLES) / quellmark_tools::ENCODER_RATE;
// One encoder call takes a 32-bit sample count.
constexpr std::size_t MAX_SAMPLES = (INT32_MAX / encoder::FRAME_SAMPLES) * encoder::FRAME_SAMPLES;
// Shorter inputs are done before a progress line would be read.
constexpr double PROGRESS_MIN_SECONDS = 10.0;

// Takes the stream as a parameter so that the same text can go wherever the caller of TOOL's
// print_usage sends it. The frame byte count comes from the encoder build and the shared option
// help comes from the command-line code.
void print_usage(std::FILE* stream) {
    std::fprintf(stream,
                 "usage: %s [OPTIONS] IN OUT\n"
                 "Encodes audio from IN (- for standard input) into 960-bit G.722.1 Annex C frames\n"
                 "(48 kbit/s) in OUT (- for standard output). IN is any file that libsndfile reads (WAV,\n"
                 "FLAC, AIFF, ...), resampled to 32 kHz and mixed to mono; a last partial frame is\n"
                 "padded with zeros. OUT is replaced only when the whole input is encoded.\n"
                 "  -r, --raw          IN is headerless: signed 16-bit little-endian mono samples at 32 kHz\n"
                 "  -c, --channel N    encode channel N alone (1 is the first) instead of the mix\n"
                 "  -f, --format FMT   OUT holds raw %d-byte frames (raw, the default) or ITU-T G.192 (g192)\n"
                 "  -q, --quiet        no padding note, progress or summary on the error stream\n"
                 "%s"
                 "See the manual page quellmark-encode(1).\n",
                 PROGRAM, encoder::FRAME_BYTES, quellmark_tools::COMMON_OPTION_HELP);
}

// Long option table for getopt_long, ended by the all-null entry. Each name maps to its letter in
// TOOL's "rc:f:q", where a colon marks a letter that takes an argument.
const option LONG_OPTIONS[] = {
    {"raw", no_argument, nullptr, 'r'},
    {"channel", required_argument, nullptr, 'c'},
    {"format", required_argument, nullptr, 'f'},
    {"quiet", no_argument, nullptr, 'q'},
    {nullptr, 0, nullptr, 0},
};
// Bundles the name, usage printer, short and long options so the shared parsing and error helpers
// print in this tool's name.
const quellmark_tools::ToolCommand TOOL = {PROGRAM, print_usage, "rc:f:q", LONG_OPTIONS};

// Every fatal message goes through here, so it carries the program name and yields the exit
// status.
int report_error(const std::string& message) { return quellmark_tools::report_error(TOOL, message); }

// --- Progress: one line on a terminal, rewritten in place ---

struct Progress {
    // Set once in main; when false, show_progress never draws and clear_progress finds width 0.
    bool terminal;  // the error stream is a terminal and no -q
    const char* name;
    const char* phase;
    // Starts at -1 so that the first call always draws, whatever the percentage.
    int percent;
    // The widest line drawn so far, not the last one, so clear_progress blanks every character any
    // earlier, longer line left on screen.
    int width;  // of the line on screen, so that it can be blanked
};

// Draws nothing for inputs under PROGRESS_MIN_SECONDS. A redraw happens only when the phase or the
// whole percentage changes, so each phase writes at most about 101 lines. Example: done 37.9 s of
// total 120 s gives 31%.
void show_progress(Progress& progress, const char* phase, double done, double total) {
    if (!progress.terminal || total < PROGRESS_MIN_SECONDS) return;
    const int percent = static_cast<int>(done * 100.0 / total);
    // Compares the phase text, not the pointer, so the change from "reading" to "encoding" forces
    // a redraw even at an equal percentage.
    if (progress.phase != nullptr && std::strcmp(phase, progress.phase) == 0 && percent == progress.percent) return;
    progress.phase = phase;
    progress.percent = percent;
    // The leading carriage return rewrites the same screen line. fprintf returns the characters
    // written, which becomes the width to blank later.
    const int width = std::fprintf(stderr, "\r%s: %s: %s, %3d%% of %.0f s", PROGRAM, progress.name, phase, percent, total);
    if (width > progress.width) progress.width = width;
    // Flushed because the line ends without a newline.
    std::fflush(stderr);
}

// Overwrites the drawn line with spaces and returns to its start. It must run before any other
// error-stream message, or that message would be printed after the progress text; with nothing
// drawn it does nothing.
void clear_progress(Progress& progress) {
    if (progress.width == 0) return;
    std::fprintf(stderr, "\r%*s\r", progress.width, "");
    progress.width = 0;
}

// Adapter with the callback signature read_audio_file expects; context is the Progress that encode
// passes as &progress.
void show_read_progress(double seconds_read, double seconds_total, void* context) {
    show_progress(*static_cast<Progress*>(context), "reading", seconds_read, seconds_total);
}

// --- Input ---

struct Options {
    bool raw_input;
    std::int32_t channel;  // 0: the mean of all channels
    FrameFormat format;
    bool quiet;
    // "-" means standard input, as the usage text says.
    const char* in_path;
    // "-" means standard output.
    const char* out_path;
};

// Headerless samples: signed 16-bit little-endian, mono, 32 kHz.
bool read_raw_samples(const char* path, const char* name, std::vector<std::int16_t>& samples, std::string& error) {
    std::vector<std::uint8_t> bytes;
    // The whole input is held in memory, because one encoder pass takes every sample at once.
    if (!quellmark_tools::read_input_bytes(path, bytes, error)) return false;
    // An empty input is refused rather than encoded into zero frames.
    if (bytes.empty()) {
        error = std::string(name) + ": no samples";
        return false;
    }
    // An odd byte count would leave half a sample at the end.
    if (bytes.size() % 2 != 0) {
        error = std::string(name) + ": " + std::to_string(bytes.size()) + " bytes are not a whole number of 16-bit samples";
        return false;
    }
    // Compares samples, not bytes, with the 32-bit limit of one encoder call.
    if (bytes.size() / 2 > MAX_SAMPLES) {
        error = std::string(name) + ": " + std::to_string(bytes.size() / 2) +
                " samples are more than one encoder pass takes (" + std::to_string(MAX_SAMPLES) + ")";
        return false;
    }
    samples.resize(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Assembles each sample low byte first. Bytes 0x34, 0x12 give 0x1234; bytes 0xFF, 0xFF
        // give 0xFFFF, which becomes -1 as a signed 16-bit sample.
        samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    }
    return true;
}

// Text for the summary line. Raw input leaves source at its defaults, so it is described without
// them.
std::string describe_source(const Options& options, const quellmark_tools::AudioSource& source) {
    if (options.raw_input) return "raw 32 kHz samples";
    std::string text = std::to_string(source.sample_rate) + " Hz, ";
    if (source.channels == 1) return text + "mono";
    // A chosen channel is only named for multichannel files; a mono file reads as plain "mono"
    // above.
    if (options.channel > 0) {
        return text + "channel " + std::to_string(options.channel) + " of " + std::to_string(source.channels);
    }
    return text + std::to_string(source.channels) + " channels mixed";
}

// --- Output ---

struct FrameWriter {
    quellmark_tools::OutputFile* output;
    FrameFormat format;
    Progress* progress;
    // Counts write_frame calls, which drives the encoding percentage.
    std::size_t frames_done;
    // All frames after padding, fixed before encoding starts.
    std::size_t frame_count;
};

// Called by encode_frames once per coded frame with FRAME_BYTES bytes. It writes them as they are,
// or as one G.192 record, to the output.
void write_frame(const std::uint8_t* frame_bytes, void* context) {
    FrameWriter& writer = *static_cast<FrameWriter*>(context);
    if (writer.format == FrameFormat::g192) {
        std::uint8_t record[quellmark_tools::G192_RECORD_BYTES];
        quellmark_tools::frame_to_g192(frame_bytes, record);
        quellmark_tools::write_output(*writer.output, record, sizeof record);
    } else {
        quellmark_tools::write_output(*writer.output, frame_bytes, encoder::FRAME_BYTES);
    }
    ++writer.frames_done;
    // Progress is given in seconds of audio, so the PROGRESS_MIN_SECONDS threshold applies to
    // encoding just as it does to reading.
    show_progress(*writer.progress, "encoding", static_cast<double>(writer.frames_done) * SECONDS_PER_FRAME,
                  static_cast<double>(writer.frame_count) * SECONDS_PER_FRAME);
}

// Returns -1 when the options are read into options, else the status to exit with.
int parse_options(int argc, char** argv, Options& options) {
    // Defaults: the mix of all channels, raw frames, messages on.
    options = Options{false, 0, FrameFormat::raw, false, nullptr, nullptr};
    const int status = quellmark_tools::read_options(TOOL, argc, argv, [&](int option_char, const char* argument) {
        switch (option_char) {
            case 'r':
                options.raw_input = true;
                return true;
            case 'c': {
                char* end = nullptr;
                errno = 0;
                // Each check rejects one kind of bad argument: errno catches overflow, end ==
                // argument catches no digits, *end catches trailing text, and the range check
                // catches anything outside 1 to INT32_MAX. "3" gives 3; "0", "3x" and "" are
                // refused.
                const long number = std::strtol(argument, &end, 10);
                if (errno != 0 || end == argument || *end != '\0' || number < 1 || number > INT32_MAX) {
                    quellmark_tools::usage_error(
                        TOOL, std::string("--channel takes a channel number (1 is the first), not '") + argument + "'");
                    return false;
                }
                options.channel = static_cast<std::int32_t>(number);
                return true;
            }
            case 'f':
                if (!parse_frame_format(argument, options.format)) {
                    quellmark_tools::usage_error(TOOL, std::string("--format takes raw or g192, not '") + argument + "'");
                    return false;
                }
                return true;
            // Assumes 'q' is the only letter left once r, c and f are handled.
            default:  // 'q'
                options.quiet = true;
                return true;
        }
    });
    // A non-negative status means parsing already ended the run, for example with help or a usage
    // error.
    if (status >= 0) return status;
    // Exactly IN and OUT must remain after the options.
    if (argc - optind != 2) return quellmark_tools::operand_error(TOOL);
    if (options.raw_input && options.channel != 0) {
        return quellmark_tools::usage_error(TOOL, "--channel chooses a channel of an audio file; --raw input has one");
    }
    // optind now indexes the first operand.
    options.in_path = argv[optind];
    options.out_path = argv[optind + 1];
    return -1;
}

// Reads the input, encodes it into output and finishes output; returns the status.
int encode(const Options& options, const char* in_name, Progress& progress, quellmark_tools::OutputFile& output,
           double start) {
    std::vector<std::int16_t> samples;
    // These defaults describe raw input: the encoder rate and one channel. Only read_audio_file
    // replaces them.
    quellmark_tools::AudioSource source = {quellmark_tools::ENCODER_RATE, 1, 0};
    std::string error;
    // Raw input is decoded here. Other files go to read_audio_file with the channel choice, the
    // MAX_SAMPLES cap and the reading-progress callback.
    const bool read = options.raw_input
                          ? read_raw_samples(options.in_path, in_name, samples, error)
                          : quellmark_tools::read_audio_file(options.in_path, in_name, options.channel, MAX_SAMPLES,
                                                             show_read_progress, &progress, samples, source, error);
    // On failure the progress line is blanked first so the error starts at the line's start. The
    // output is discarded so OUT is left as it was.
    if (!read) {
        clear_progress(progress);
        quellmark_tools::discard_output(output);
        return report_error(error);
    }

    // Zero samples needed to reach a whole number of frames. The outer modulo turns a full frame
    // of padding into none. With F = 4 and n = 10: (4 − 2) % 4 = 2, giving 12 samples; with n =
    // 12: (4 − 0) % 4 = 0.
    const std::size_t padding = (encoder::FRAME_SAMPLES - samples.size() % encoder::FRAME_SAMPLES) % encoder::FRAME_SAMPLES;
    samples.resize(samples.size() + padding, 0);
    FrameWriter writer = {&output, options.format, &progress, 0, samples.size() / encoder::FRAME_SAMPLES};
    // The cast cannot overflow: MAX_SAMPLES is a whole number of frames no larger than INT32_MAX,
    // so padding never pushes the count past it.
    encoder::encode_frames(samples.data(), static_cast<std::int32_t>(samples.size()), write_frame, &writer);
    // Blanks progress before finish_output can report an error.
    clear_progress(progress);
    if (!quellmark_tools::finish_output(output, error)) return report_error(error);

    if (!options.quiet) {
        if (padding != 0) {
            // The padding is given in milliseconds at the encoder rate, the rate the samples are
            // in.
            std::fprintf(stderr, "%s: %s: the last frame is padded with %zu zero samples (%.1f ms)\n", PROGRAM, in_name,
                         padding, static_cast<double>(padding) * 1000.0 / quellmark_tools::ENCODER_RATE);
        }
        // Counts whole frames, so the padding is included.
        const double audio_seconds = static_cast<double>(writer.frame_count) * SECONDS_PER_FRAME;
        // CPU time since main started, so option parsing, reading and resampling are included
        // along with encoding.
        double cpu = quellmark_tools::cpu_seconds() - start;
        // Floor so that a very fast run cannot divide by zero in the real-time ratio.
        if (cpu < 1e-6) cpu = 1e-6;
        std::fprintf(stderr, "%s: %s: %zu frames, %.2f s of audio from %s, encoded in %.3f s of CPU time (%.0fx real time)\n",
                     PROGRAM, in_name, writer.frame_count, audio_seconds, describe_source(options, source).c_str(), cpu,
                     audio_seconds / cpu);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Taken first so the summary covers the whole run.
    const double start = quellmark_tools::cpu_seconds();
    Options options;
    const int status = parse_options(argc, argv, options);
    if (status >= 0) return status;
    const char* in_name = quellmark_tools::input_name(options.in_path);
    // A null phase and percent -1 make the first show_progress call draw.
    Progress progress = {!options.quiet && isatty(STDERR_FILENO) == 1, in_name, nullptr, -1, 0};

    // The output first, so that an unwritable one is known before a long input is read.
    quellmark_tools::OutputFile output;
    std::string error;
    if (!quellmark_tools::open_output(options.out_path, PROGRAM, output, error)) return report_error(error);
    try {
        // Memory for samples is only allocated inside encode, so any bad_alloc from holding the
        // input arrives here.
        return encode(options, in_name, progress, output, start);
    } catch (const std::bad_alloc&) {
        // All of the input is held at once (one encoder pass); a file too large for memory
        // fails cleanly, leaving no output behind.
        clear_progress(progress);
        // Discarded so that no partial OUT replaces an existing file.
        quellmark_tools::discard_output(output);
        return report_error(std::string(in_name) + ": out of memory");
    }
}
