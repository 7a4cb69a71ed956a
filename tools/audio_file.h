// Audio files as the encoder's input: whatever libsndfile reads (WAV, FLAC, AIFF, ...),
// at any sample rate and with any number of channels, turned into 16-bit mono samples at
// 32 kHz; and the decoder's output, a WAV file of 16-bit mono samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quellmark_tools {

inline constexpr std::int32_t ENCODER_RATE = 32000;

// What the file held.
struct AudioSource {
    std::int32_t sample_rate;
    std::int32_t channels;
    std::int64_t frames;  // sample frames read (one sample of every channel)
};

// Called while a file is read: seconds of audio read so far, of total (-1 when the file
// does not say).
using ReadProgress = void (*)(double seconds_read, double seconds_total, void* context);

// Reads path ("-" for standard input; name is how messages call it). channel 0 takes
// the mean of all channels, 1 .. channels that channel alone. At most max_samples
// samples are made. On failure returns false with one line naming the file in error.
bool read_audio_file(const char* path, const char* name, std::int32_t channel, std::size_t max_samples,
                     ReadProgress progress, void* progress_context, std::vector<std::int16_t>& samples,
                     AudioSource& source, std::string& error);

// The bytes of a WAV file (16-bit mono samples at rate), as libsndfile writes it. On
// failure returns false with one line in error.
bool wav_file_bytes(const std::vector<std::int16_t>& samples, std::int32_t rate, std::vector<std::uint8_t>& bytes,
                    std::string& error);

}  // namespace quellmark_tools
