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
    std::memset(silence, 0, sizeof silence);
    // Two folded frames in turn: without SSE2 each frame's fold step also gives the next
    // frame's first half (fold_step, window_and_fold.h). Taking them in pairs keeps both
    // at fixed places on the stack. The silence folds to zeros. The transform writes the
    // coefficients over the folded frame, which it has read by then (one array fewer in
    // the cache: the SSE2 builds' data 16.6 -> 15.4 KB a frame), and that array starts on
    // a 16-byte boundary, so that the SSE2 transform can work in it (dct_iv_sse2.h).
    alignas(16) Fix16 even_folded_frame[FRAME_SAMPLES];
    alignas(16) Fix16 odd_folded_frame[FRAME_SAMPLES];
    std::memset(even_folded_frame, 0, sizeof even_folded_frame);
    std::uint8_t frame_bytes[FRAME_BYTES];

    auto code_frame = [&](const Fix16* mlt_history, const Fix16* x, Fix16* folded_frame, Fix16* next_folded_frame) {
        const FrameMagnitudes magnitudes = fold_step(mlt_history, x, folded_frame, next_folded_frame);
        // The transform scales the folded frame by its shift as it reads it.
        const Fix16 norm_shift = normalize_measured_frame(folded_frame, magnitudes);
        Fix16* const frame_coefs = folded_frame;
        dct_iv_640_scaled(folded_frame, norm_shift, frame_coefs);
        encode_frame(FRAME_BITS, MAX_REGIONS, frame_coefs, norm_shift, frame_bytes);
        if (sink != nullptr) sink(frame_bytes, context);
    };
    Fix16* const odd_frame_array = fold_step_carries ? odd_folded_frame : even_folded_frame;
    const Fix16* mlt_history = silence;
    for (std::int32_t frame = 0; frame < frame_count; frame += 2) {
        const Fix16* x = samples + frame * FRAME_SAMPLES;
        code_frame(mlt_history, x, even_folded_frame, odd_frame_array);
        if (frame + 1 == frame_count) break;
        code_frame(x, x + FRAME_SAMPLES, odd_frame_array, even_folded_frame);
        mlt_history = x + FRAME_SAMPLES;
    }
}

void encode_buffer(const Fix16* samples, std::int32_t count) { encode_frames(samples, count, nullptr, nullptr); }

}  // namespace QUELLMARK_BUILD
