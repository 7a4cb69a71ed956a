// From MLT coefficients back to samples: the exact inverse of the encoder's transform
// chain, then the fold undone and the frames overlapped.
//
// The encoder's DCT-IV is a chain of stages (butterflies, a 10 x 10 core, rotations)
// whose last rotation turns by angles about 2.3% smaller than a textbook DCT-IV's; a
// textbook inverse would lose 35 to 51 dB of signal-to-noise ratio on exact coefficients.
// Each stage is undone here as the encoder computes it, from its own tables, so that
// only the encoder's rounding is left. The fold pairs samples i and 639 - i of a frame
// in two folded frames (its own and the next one), weighted by the analysis window: the
// pair is a 2 x 2 system, solved exactly once both frames have arrived. So each frame
// completes the samples of the frame before it, one frame (640 samples) behind.
#pragma once

#include "tools/reconstruction.h"

namespace quellmark_tools {

// The folded frame (before the normalization shift) whose encoder transform gives
// coefficients.
void inverse_dct_iv(const double coefficients[MLT_COEFFICIENTS], double folded[MLT_COEFFICIENTS]);

struct Synthesis {
    // The current frame's share of its own samples, waiting for the next frame's share.
    double carried[MLT_COEFFICIENTS];
};

// Starts as the encoder does: after silence.
void start_synthesis(Synthesis& synthesis);

// Takes the next frame's coefficients and gives the 640 samples of the frame before it.
void synthesize_frame(Synthesis& synthesis, const double coefficients[MLT_COEFFICIENTS],
                      double previous_samples[MLT_COEFFICIENTS]);

// The last frame's samples as far as it alone carries them: without the frame that
// would follow, they come out faded by the window, with the fold's mirror image in them.
void finish_synthesis(const Synthesis& synthesis, double last_samples[MLT_COEFFICIENTS]);

}  // namespace quellmark_tools
