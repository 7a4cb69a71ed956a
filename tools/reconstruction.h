// A frame's MLT coefficients from its levels: each coefficient is placed inside the
// quantizer bin its level stands for, on the scale of the encoder's transform of the
// unscaled folded frame (the frame's normalization shift cancels out: a region's coded
// power index p means a mean square of 2^p on that scale).
//
// A level L of category c stands for magnitudes in [L - f_c, L + 1 - f_c) steps of
// 2^(p/2) / (4 step_inverse[c] / 32768), f_c the category's dead-zone offset. The top
// level of a category is clamped and stands for everything from L - f_c up; its bin is
// closed by the most energy the region's index allows. Within its bin a coefficient goes
// to the centroid of a Laplacian distribution with the region's RMS, 2^(p/2): of the
// reconstruction points measured, the best signal-to-noise ratio on speech, noise and
// tones alike, and tone levels within 0.6 dB (bin midpoints put tones up to 0.9 dB off,
// an open top bin up to 1.1 dB).
#pragma once

#include <cstdint>

#include "tools/frame_unpacker.h"

namespace quellmark_tools {

inline constexpr int MLT_COEFFICIENTS = 640;

// Noise filling, for listening: the coefficients without a nonzero level (zero levels
// and regions without levels) get random signs and an equal magnitude that brings the
// region to the power its index says, a zero level no more than its dead zone allows.
// It makes noise-like signals sound right and costs tones signal-to-noise ratio.
struct NoiseFill {
    bool enabled;
    std::uint32_t state;  // of the sign generator, carried from frame to frame
};

void reconstruct_coefficients(const UnpackedFrame& frame, NoiseFill& noise, double coefficients[MLT_COEFFICIENTS]);

}  // namespace quellmark_tools
