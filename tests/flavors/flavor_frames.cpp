// Writes every flavor's frames for the built-in signal to OUTDIR/<flavor>.frames, through
// the verification entry that the benchmark never calls. Run under a processor model that
// has SSE2 (or natively on one) so that every build can execute.
#include <cstdio>
#include <string>

#include "data/test_signal.h"
#include "flavors/flavor_entries.h"

namespace {

void write_frame(const std::uint8_t* frame_bytes, void* context) {
    std::fwrite(frame_bytes, 1, 120, static_cast<std::FILE*>(context));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    for (const FlavorBuild& flavor : flavor_builds) {
        const std::string path = std::string(argv[1]) + "/" + flavor.name + ".frames";
        std::FILE* out = std::fopen(path.c_str(), "wb");
        if (out == nullptr) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        flavor.encode_frames(test_signal(), static_cast<std::int32_t>(test_signal_samples()), write_frame, out);
        if (std::fclose(out) != 0) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
