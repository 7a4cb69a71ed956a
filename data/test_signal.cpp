#include "data/test_signal.h"

// The labels around the samples in test_signal.S.
extern "C" const std::int16_t quellmark_test_signal_begin[];
extern "C" const unsigned char quellmark_test_signal_end[];

const std::int16_t* test_signal() { return quellmark_test_signal_begin; }

std::uint32_t test_signal_samples() {
    // Compared as addresses: the two labels name different objects to the compiler.
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(quellmark_test_signal_begin);
    const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(quellmark_test_signal_end);
    return static_cast<std::uint32_t>((end - begin) / 2u);
}
