// Decodes the native encoder's frames of the built-in signal with the tools' decoder,
// for its speed beside the encoder's.
//   quellmark-decode-signal PASSES   encodes the signal once, then decodes its frames
//                                    PASSES times, printing per pass the frames decoded
//                                    and the seconds of audio per CPU second
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "data/test_signal.h"
#include "encoder/encoder.h"
#include "tools/decoder.h"
#include "tools/frame_stream.h"

namespace {

double user_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) / 1e6;
}

void collect_frame(const std::uint8_t* frame_bytes, void* context) {
    auto& frames = *static_cast<std::vector<std::uint8_t>*>(context);
    frames.insert(frames.end(), frame_bytes, frame_bytes + quellmark_native::FRAME_BYTES);
}

}  // namespace

int main(int argc, char** argv) {
    const int passes = argc > 1 ? std::atoi(argv[1]) : 0;
    if (passes < 1) {
        std::fprintf(stderr, "usage: %s PASSES\n", argv[0]);
        return 1;
    }
    const std::uint32_t samples = test_signal_samples();
    std::vector<std::uint8_t> frames;
    quellmark_native::encode_frames(test_signal(), static_cast<std::int32_t>(samples), collect_frame, &frames);
    const quellmark_tools::FrameStream stream = quellmark_tools::classify_frame_stream(frames.data(), frames.size());
    const double audio_seconds = static_cast<double>(stream.frame_count) * quellmark_native::FRAME_SAMPLES / TEST_SIGNAL_RATE;
    for (int pass = 0; pass < passes; ++pass) {
        const double before = user_seconds();
        const quellmark_tools::DecodedAudio audio = quellmark_tools::decode_stream(frames.data(), stream, {false, false});
        const double used = user_seconds() - before;
        if (audio.concealed != 0) {
            std::fprintf(stderr, "%s: %zu frames of the encoder's did not decode\n", argv[0], audio.concealed);
            return 1;
        }
        std::printf("%zu %.1f\n", stream.frame_count, used > 0 ? audio_seconds / used : 0.0);
    }
    return 0;
}
