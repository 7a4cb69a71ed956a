// The built-in test signal: signed 16-bit samples at 32 kHz, part of the program image.
#pragma once

#include <stdint.h>

inline constexpr uint32_t TEST_SIGNAL_RATE = 32000;

// The first sample of the built-in signal (16-byte aligned).
const int16_t* test_signal();

// The sample count, taken at run time from the stored size: end minus start, halved.
uint32_t test_signal_samples();
