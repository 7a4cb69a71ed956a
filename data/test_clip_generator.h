// The benchmark's test clip: 3.21 s of mono signed 16-bit samples at 32 kHz, built from
// integer arithmetic only so that every host produces the same bytes.
#pragma once

#include <cstdint>

inline constexpr std::int32_t TEST_CLIP_SAMPLES = 102720;

// Fills `clip` with the test clip. Not reentrant: it works in static scratch storage.
void generate_test_clip(std::int16_t (&clip)[TEST_CLIP_SAMPLES]);
