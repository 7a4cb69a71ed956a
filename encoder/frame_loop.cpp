// The encoder entry: cuts the samples into 640-sample frames and codes each one.
#include <cstring>

#include "encoder/encoder.h"
#include "encoder/window_and_fold.h"

namespace QUELLMARK_BUILD {

void encode_frames(const Fix16* samples, std::int32_t count, FrameSink sink, void* context) {
    // Only whole frames are coded; a partial tail or a negative count codes nothing more.
    const std::int32_t frame_count = count > 0 ? count / FRAME_SAMPLES : 0;
    if (frame_count == 0) return;

    // The history is the previous frame's samples, which stay in the caller's buffer for
    // the whole call: it is pointed at rather than copied, and starts as silence.
    Fix16 silence[FRAME_SAMPLES];
    Fix16 folded_frame[FRAME_SAMPLES];
    Fix16 frame_coefs[FRAME_SAMPLES];
    std::uint8_t frame_bytes[FRAME_BYTES];
    std::memset(silence, 0, sizeof silence);
    const Fix16* mlt_history = silence;

    for (std::int32_t frame = 0; frame < frame_count; ++frame) {
        const Fix16* x = samples + frame * FRAME_SAMPLES;
        const FrameMagnitudes magnitudes = fold_and_measure_frame(mlt_history, x, folded_frame);
        mlt_history = x;

        // The transform scales the folded frame by its shift as it reads it.
        const Fix16 norm_shift = normalize_measured_frame(folded_frame, magnitudes);
        dct_iv_640_scaled(folded_frame, norm_shift, frame_coefs);
        encode_frame(FRAME_BITS, MAX_REGIONS, frame_coefs, norm_shift, frame_bytes);
        if (sink != nullptr) sink(frame_bytes, context);
    }
}

void encode_buffer(const Fix16* samples, std::int32_t count) { encode_frames(samples, count, nullptr, nullptr); }

}  // namespace QUELLMARK_BUILD
