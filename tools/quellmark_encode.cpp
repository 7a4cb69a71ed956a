// quellmark-encode IN OUT: codes raw 32 kHz samples with the native encoder build
// into back-to-back 120-byte frames, so that its output can be inspected, compared
// and fed to quellmark-frames.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "encoder/encoder.h"
#include "tools/input_bytes.h"

namespace {

namespace encoder = QUELLMARK_BUILD;

constexpr const char* PROGRAM = "quellmark-encode";
constexpr std::size_t FRAME_INPUT_BYTES = encoder::FRAME_SAMPLES * 2;

void print_usage(std::FILE* stream) {
    std::fprintf(stream,
                 "usage: %s IN OUT\n"
                 "Encodes raw signed 16-bit little-endian mono samples at 32 kHz from IN (- for standard\n"
                 "input), %zu bytes per frame, into 960-bit frames of %d bytes each, written back to back\n"
                 "to OUT (- for standard output). OUT is replaced only when the whole input is encoded.\n",
                 PROGRAM, FRAME_INPUT_BYTES, encoder::FRAME_BYTES);
}

int report_error(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", PROGRAM, message.c_str());
    return 1;
}

struct FrameOutput {
    std::FILE* file;
    bool failed;
    int write_errno;
};

void write_frame(const std::uint8_t* frame_bytes, void* context) {
    FrameOutput& output = *static_cast<FrameOutput*>(context);
    if (output.failed) return;
    if (std::fwrite(frame_bytes, 1, encoder::FRAME_BYTES, output.file) != static_cast<std::size_t>(encoder::FRAME_BYTES)) {
        output.failed = true;
        output.write_errno = errno;
    }
}

// Encodes all samples in one call (one history, as the benchmark does) into file;
// returns 0 when every byte reached it, else the errno of the failure.
int encode_to(std::FILE* file, const std::vector<encoder::Fix16>& samples) {
    FrameOutput output = {file, false, 0};
    encoder::encode_frames(samples.data(), static_cast<std::int32_t>(samples.size()), write_frame, &output);
    if (output.failed) return output.write_errno != 0 ? output.write_errno : EIO;
    if (std::fflush(file) != 0 || std::ferror(file) != 0) return errno != 0 ? errno : EIO;
    return 0;
}

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Writes the frames to a temporary file beside out_path and renames it into place,
// so that a failure never leaves a partial or truncated OUT behind.
int write_file(const char* out_path, const std::vector<encoder::Fix16>& samples) {
    const std::string out(out_path);
    if (out.empty() || out.back() == '/') return report_error(std::string("cannot write ") + out + ": not a file name");

    std::string temp_path = directory_of(out) + "/.quellmark-encode.XXXXXX";
    const int fd = mkstemp(temp_path.data());
    if (fd < 0) return report_error("cannot create " + out + ": " + std::strerror(errno));
    // mkstemp creates the file readable by its owner only; give it the mode a plain
    // create would have.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);

    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        const int open_errno = errno;
        close(fd);
        unlink(temp_path.c_str());
        return report_error("cannot write " + out + ": " + std::strerror(open_errno));
    }
    int failure = encode_to(file, samples);
    if (std::fclose(file) != 0 && failure == 0) failure = errno;
    if (failure == 0 && std::rename(temp_path.c_str(), out_path) != 0) failure = errno;
    if (failure != 0) {
        unlink(temp_path.c_str());
        return report_error("cannot write " + out + ": " + std::strerror(failure));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        print_usage(stdout);
        return 0;
    }
    if (argc != 3) {
        print_usage(stderr);
        return 1;
    }
    const char* in_path = argv[1];
    const char* out_path = argv[2];
    const char* in_name = std::strcmp(in_path, "-") == 0 ? "standard input" : in_path;

    std::vector<std::uint8_t> bytes;
    std::string error;
    if (!quellmark_tools::read_input_bytes(in_path, bytes, error)) return report_error(error);
    if (bytes.size() % 2 != 0) {
        return report_error(std::string(in_name) + ": " + std::to_string(bytes.size()) +
                            " bytes are not a whole number of 16-bit samples");
    }
    if (bytes.size() % FRAME_INPUT_BYTES != 0) {
        return report_error(std::string(in_name) + ": " + std::to_string(bytes.size() / 2) +
                            " samples are not a whole number of " + std::to_string(encoder::FRAME_SAMPLES) +
                            "-sample frames");
    }
    // One encoder call takes a 32-bit sample count.
    constexpr std::size_t MAX_SAMPLES = (INT32_MAX / encoder::FRAME_SAMPLES) * encoder::FRAME_SAMPLES;
    if (bytes.size() / 2 > MAX_SAMPLES) {
        return report_error(std::string(in_name) + ": " + std::to_string(bytes.size() / 2) +
                            " samples are more than one encoder pass takes (" + std::to_string(MAX_SAMPLES) + ")");
    }

    std::vector<encoder::Fix16> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<encoder::Fix16>(static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    }
    bytes = std::vector<std::uint8_t>();

    if (std::strcmp(out_path, "-") == 0) {
        const int failure = encode_to(stdout, samples);
        if (failure != 0) return report_error(std::string("cannot write standard output: ") + std::strerror(failure));
        return 0;
    }
    return write_file(out_path, samples);
}
