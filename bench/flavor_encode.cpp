// The 32-bit workload one flavor at a time, for exact instruction counts under the emulator
// (scripts/bench):
//   quellmark-flavor-bench FLAVOR NNNN   encodes the first NNNN frames of the built-in signal
//                                        with that flavor's encode_buffer
//   quellmark-flavor-bench --loop NNNN   runs a loop of exactly 2 x NNNN instructions, which
//                                        checks the counter itself
// NNNN is exactly four decimal digits, read without a library call, so that two runs that
// differ only in NNNN execute the same instructions outside the encoder (or the loop).
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "data/test_signal.h"
#include "flavors/flavor_entries.h"

namespace {

// Four decimal digits, or -1.
int four_digits(const char* text) {
    int value = 0;
    for (int i = 0; i < 4; ++i) {
        const unsigned digit = static_cast<unsigned char>(text[i]) - '0';
        if (digit > 9) return -1;
        value = value * 10 + static_cast<int>(digit);
    }
    return text[4] == '\0' ? value : -1;
}

// Two instructions per pass: decrement and branch. A count of 0 runs no pass.
void counted_loop(int passes) {
    if (passes == 0) return;
    asm volatile("1:\n\tdec %0\n\tjnz 1b" : "+r"(passes) : : "cc");
}

}  // namespace

int main(int argc, char** argv) {
    const int number = argc == 3 ? four_digits(argv[2]) : -1;
    if (number < 0) {
        std::fprintf(stderr, "usage: %s FLAVOR|--loop NNNN\n", argv[0]);
        return 2;
    }
    if (std::strcmp(argv[1], "--loop") == 0) {
        counted_loop(number);
        return 0;
    }
    const std::uint32_t available = test_signal_samples() / 640;
    for (const FlavorBuild& flavor : flavor_builds) {
        if (std::strcmp(flavor.name, argv[1]) != 0) continue;
        if (static_cast<std::uint32_t>(number) > available) {
            std::fprintf(stderr, "the signal has %u frames\n", available);
            return 2;
        }
        flavor.encode_buffer(test_signal(), number * 640);
        return 0;
    }
    std::fprintf(stderr, "unknown flavor %s\n", argv[1]);
    return 2;
}
