// The decoder of the developer tools: a stream of 960-bit frames back to 16-bit samples
// at 32 kHz, for listening and measurement. It is written from the encoder's own tables
// and categorization and reconstructs in floating point: not a bit-exact reference of
// any other decoder.
//
// Each frame is unpacked (frame_unpacker.h), its coefficients reconstructed
// (reconstruction.h) and synthesized (synthesis.h). A frame that cannot be decoded (a
// G.192 record flagged bad, or a frame that does not parse) is concealed: the first in
// a row repeats the last frame's coefficients at half their amplitude (-6 dB), so that a
// lone lost frame fades instead of breaking off; any that follow it are silent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/frame_stream.h"

namespace quellmark_tools {

struct DecodeOptions {
    bool noise_fill;  // see reconstruction.h
    // false: the samples line up with the encoder's input (its one-frame delay removed),
    // the last frame's samples completed as far as that frame alone carries them. true: as
    // a decoder playing the frames as they come gives them, one frame behind: the first
    // 640 samples are the silence before the input, and the last frame's are left out.
    bool keep_delay;
};

struct DecodedAudio {
    std::vector<std::int16_t> samples;  // 640 for each frame
    std::size_t concealed;              // frames that could not be decoded
    std::size_t clipped;                // samples beyond 16 bits, clipped
};

// Decodes the stream.frame_count frames of bytes, a stream that classify_frame_stream
// has classified.
DecodedAudio decode_stream(const std::uint8_t* bytes, const FrameStream& stream, const DecodeOptions& options);

}  // namespace quellmark_tools
