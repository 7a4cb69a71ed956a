// read_audio_file for builds without libsndfile (the 32-bit test build of the encoder
// tool): they read headerless samples (--raw) only.
#include "tools/audio_file.h"

namespace quellmark_tools {

bool read_audio_file(const char*, const char* name, std::int32_t, std::size_t, ReadProgress, void*,
                     std::vector<std::int16_t>& samples, AudioSource& source, std::string& error) {
    samples.clear();
    source = AudioSource{0, 0, 0};
    error = std::string("cannot read ") + name + " as audio: this build reads headerless samples (--raw) only";
    return false;
}

}  // namespace quellmark_tools
