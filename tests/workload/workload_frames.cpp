// Writes the frames of the encoder build it is linked with (the native one, or a checked
// 32-bit one) for the built-in signal to OUTDIR/<build>.frames, for the comparison with
// the committed digest of the workload.
#include <cstdio>
#include <string>

#include "data/test_signal.h"
#include "encoder/encoder.h"

#define QUELLMARK_NAME_OF(build) #build
#define QUELLMARK_NAME(build) QUELLMARK_NAME_OF(build)

namespace {

void write_frame(const std::uint8_t* frame_bytes, void* context) {
    std::fwrite(frame_bytes, 1, QUELLMARK_BUILD::FRAME_BYTES, static_cast<std::FILE*>(context));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    const std::string path = std::string(argv[1]) + "/" QUELLMARK_NAME(QUELLMARK_BUILD) ".frames";
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
    }
    QUELLMARK_BUILD::encode_frames(test_signal(), static_cast<std::int32_t>(test_signal_samples()), write_frame, out);
    if (std::fclose(out) != 0) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
    }
    return 0;
}
