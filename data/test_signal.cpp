#include "data/test_signal.h"

// The labels around the samples in test_signal.S.
extern "C" const int16_t quellmark_test_signal_begin[];
extern "C" const unsigned char quellmark_test_signal_end[];

const int16_t* test_signal() { return quellmark_test_signal_begin; }

uint32_t test_signal_samples() {
    // Compared as addresses: the two labels name different objects to the compiler.
    const uintptr_t begin = reinterpret_cast<uintptr_t>(quellmark_test_signal_begin);
    const uintptr_t end = reinterpret_cast<uintptr_t>(quellmark_test_signal_end);
    return static_cast<uint32_t>((end - begin) / 2u);
}
