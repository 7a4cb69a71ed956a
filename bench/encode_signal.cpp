// Encodes the built-in signal with the native encoder, as the benchmark's flavors do.
//   quellmark-encode-signal [PASSES]   one pass (the default) is what scripts/bench counts
//                                      instructions of; with more passes it prints the
//                                      seconds of audio encoded per CPU second of each pass
//   quellmark-encode-signal --frames   prints the number of frames in the signal
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "data/test_signal.h"
#include "encoder/encoder.h"

namespace {

double user_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--frames") == 0) {
        std::printf("%u\n", test_signal_samples() / 640);
        return 0;
    }
    const int passes = argc > 1 ? std::atoi(argv[1]) : 1;
    if (passes < 1) {
        std::fprintf(stderr, "usage: %s [PASSES]\n", argv[0]);
        return 1;
    }
    const std::uint32_t samples = test_signal_samples();
    const double audio_seconds = static_cast<double>(samples) / TEST_SIGNAL_RATE;
    for (int pass = 0; pass < passes; ++pass) {
        const double before = user_seconds();
        quellmark_native::encode_buffer(test_signal(), static_cast<std::int32_t>(samples));
        const double used = user_seconds() - before;
        if (passes > 1) std::printf("%.1f\n", used > 0 ? audio_seconds / used : 0.0);
    }
    return 0;
}
