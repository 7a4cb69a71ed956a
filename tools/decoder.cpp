#include "tools/decoder.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "tools/frame_unpacker.h"
#include "tools/reconstruction.h"
#include "tools/synthesis.h"

namespace quellmark_tools {

namespace {

constexpr double CONCEALMENT_GAIN = 0.5;
// Any fixed start: the noise is the same from run to run.
constexpr std::uint32_t NOISE_SEED = 22221;

struct Decoder {
    UnpackedFrame unpacked;
    NoiseFill noise;
    Synthesis synthesis;
    double last_coefficients[MLT_COEFFICIENTS];
    int lost_in_a_row;
};

struct Output {
    std::vector<std::int16_t>* samples;
    std::size_t clipped;
};

void put_samples(Output& output, const double* samples, int count) {
    for (int i = 0; i < count; ++i) {
        const double rounded = std::nearbyint(samples[i]);
        std::int16_t value;
        if (rounded > 32767.0) {
            value = 32767;
            ++output.clipped;
        } else if (rounded < -32768.0) {
            value = -32768;
            ++output.clipped;
        } else {
            value = static_cast<std::int16_t>(rounded);
        }
        output.samples->push_back(value);
    }
}

// The frame's coefficients; false when it could not be decoded (frame_bytes null, or a
// frame that does not parse), and they were concealed.
bool frame_coefficients(Decoder& decoder, const std::uint8_t* frame_bytes, double coefficients[MLT_COEFFICIENTS]) {
    if (frame_bytes != nullptr) {
        unpack_frame(frame_bytes, decoder.unpacked);
        if (decoder.unpacked.ok) {
            reconstruct_coefficients(decoder.unpacked, decoder.noise, coefficients);
            std::memcpy(decoder.last_coefficients, coefficients, sizeof decoder.last_coefficients);
            decoder.lost_in_a_row = 0;
            return true;
        }
    }
    const double gain = decoder.lost_in_a_row == 0 ? CONCEALMENT_GAIN : 0.0;
    for (int k = 0; k < MLT_COEFFICIENTS; ++k) coefficients[k] = gain * decoder.last_coefficients[k];
    ++decoder.lost_in_a_row;
    return false;
}

}  // namespace

DecodedAudio decode_stream(const std::uint8_t* bytes, const FrameStream& stream, const DecodeOptions& options) {
    DecodedAudio audio = {{}, 0, 0};
    audio.samples.reserve(stream.frame_count * MLT_COEFFICIENTS);
    Output output = {&audio.samples, 0};

    // Large (an unpacked frame holds 560 levels): on the heap.
    std::unique_ptr<Decoder> decoder(new Decoder);
    decoder->noise = NoiseFill{options.noise_fill, NOISE_SEED};
    start_synthesis(decoder->synthesis);
    for (double& value : decoder->last_coefficients) value = 0.0;
    decoder->lost_in_a_row = 0;

    const std::size_t record_size = record_bytes(stream.format);
    double coefficients[MLT_COEFFICIENTS];
    double samples[MLT_COEFFICIENTS];
    for (std::size_t f = 0; f < stream.frame_count; ++f) {
        const std::uint8_t* record = bytes + f * record_size;
        std::uint8_t frame[FRAME_BYTES];
        const std::uint8_t* frame_bytes = record;
        if (stream.format == FrameFormat::g192) {
            // A record flagged bad has no frame; the others are well formed (classified).
            frame_bytes = !g192_flagged_bad(record) && g192_to_frame(record, frame) < 0 ? frame : nullptr;
        }
        if (!frame_coefficients(*decoder, frame_bytes, coefficients)) ++audio.concealed;
        synthesize_frame(decoder->synthesis, coefficients, samples);
        // The first frame completes the silence before the input.
        if (options.keep_delay || f > 0) put_samples(output, samples, MLT_COEFFICIENTS);
    }
    if (!options.keep_delay && stream.frame_count > 0) {
        finish_synthesis(decoder->synthesis, samples);
        put_samples(output, samples, MLT_COEFFICIENTS);
    }
    audio.clipped = output.clipped;
    return audio;
}

}  // namespace quellmark_tools
