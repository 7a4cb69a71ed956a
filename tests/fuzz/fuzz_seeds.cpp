// Writes the fuzzers' starting corpora, so that no binary inputs live in the tree.
// usage: quellmark_fuzz_seeds OUT_DIR [CLIP]
//   OUT_DIR/encoder/      a few frames each of silence, quiet and loud noise, full-scale
//                         square waves, alternating full-scale samples, an impulse, an
//                         onset, and of CLIP (raw s16le samples) when given;
//   OUT_DIR/frame_reader/ every distinct frame the native encoder makes of those, one
//                         frame per file, plus a frame of all 0 bits and one of all 1 bits;
//   OUT_DIR/decoder/      the frames of each of those signals as one stream after an
//                         options byte (raw frames, noise filling on for every other one),
//                         and two of them as G.192, one with a record flagged bad.
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "encoder/encoder.h"
#include "tools/frame_stream.h"

namespace {

namespace encoder = quellmark_native;

using Samples = std::vector<std::int16_t>;
using Bytes = std::vector<std::uint8_t>;

constexpr int FRAME = encoder::FRAME_SAMPLES;

struct Seed {
    std::string name;
    Samples samples;
};

bool make_dir(const std::string& path) { return mkdir(path.c_str(), 0777) == 0 || errno == EEXIST; }

bool write_file(const std::string& path, const Bytes& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

Bytes little_endian(const Samples& samples) {
    Bytes bytes;
    for (const std::int16_t sample : samples) {
        const std::uint16_t bits = static_cast<std::uint16_t>(sample);
        bytes.push_back(static_cast<std::uint8_t>(bits & 0xff));
        bytes.push_back(static_cast<std::uint8_t>(bits >> 8));
    }
    return bytes;
}

// Uniform noise in -amplitude .. amplitude - 1 from a fixed linear congruential sequence.
Samples noise(int frames, std::int32_t amplitude, std::uint32_t seed) {
    Samples samples(static_cast<std::size_t>(frames) * FRAME);
    std::uint32_t state = seed;
    for (std::int16_t& sample : samples) {
        state = state * 1664525u + 1013904223u;
        sample = static_cast<std::int16_t>(static_cast<std::int32_t>(state >> 16) % (2 * amplitude) - amplitude);
    }
    return samples;
}

// Full-scale square wave: half_period samples of 32767, then as many of -32768.
Samples square(int frames, int half_period) {
    Samples samples(static_cast<std::size_t>(frames) * FRAME);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = (i / static_cast<std::size_t>(half_period)) % 2 == 0 ? std::int16_t{32767} : std::int16_t{-32768};
    }
    return samples;
}

std::vector<Seed> signal_seeds() {
    std::vector<Seed> seeds;
    seeds.push_back({"silence", Samples(2 * FRAME, 0)});
    seeds.push_back({"noise_quiet", noise(3, 32, 1)});
    seeds.push_back({"noise_loud", noise(3, 32768, 2)});
    seeds.push_back({"square_full_scale_800hz", square(3, 20)});
    seeds.push_back({"square_full_scale_frame_long", square(4, FRAME)});
    seeds.push_back({"alternating_full_scale", square(3, 1)});

    Samples impulse(3 * FRAME, 0);
    impulse[FRAME] = -32768;
    seeds.push_back({"impulse_at_frame_start", impulse});

    Samples onset(3 * FRAME, 0);
    for (std::size_t i = 2 * FRAME; i < onset.size(); ++i) onset[i] = i % 2 == 0 ? 32767 : -32768;
    seeds.push_back({"silence_then_full_scale", onset});
    return seeds;
}

// A few frames from the start, the middle and the end of the clip.
bool clip_seeds(const char* path, std::vector<Seed>& seeds) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "quellmark_fuzz_seeds: cannot read %s: %s\n", path, std::strerror(errno));
        return false;
    }
    Bytes bytes;
    std::uint8_t buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    std::fclose(file);

    const std::size_t frames = bytes.size() / (2 * FRAME);
    if (frames < 4) {
        std::fprintf(stderr, "quellmark_fuzz_seeds: %s holds fewer than 4 frames\n", path);
        return false;
    }
    const std::size_t starts[] = {0, frames / 2 - 2, frames - 4};
    const char* names[] = {"clip_start", "clip_middle", "clip_end"};
    for (int k = 0; k < 3; ++k) {
        Samples samples(4 * FRAME);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const std::size_t at = 2 * (starts[k] * FRAME + i);
            samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8)));
        }
        seeds.push_back({names[k], samples});
    }
    return true;
}

void collect_frame(const std::uint8_t* frame_bytes, void* context) {
    static_cast<std::vector<Bytes>*>(context)->emplace_back(frame_bytes, frame_bytes + encoder::FRAME_BYTES);
}

// The decoder's input: an options byte (bit 0: noise filling), then the frames raw or,
// the first two of them, as G.192 (record 1 flagged bad when lost is true).
Bytes decoder_seed(const std::vector<Bytes>& coded, bool noise_fill, bool g192, bool lost) {
    Bytes seed = {static_cast<std::uint8_t>(noise_fill ? 1 : 0)};
    if (!g192) {
        for (const Bytes& frame : coded) seed.insert(seed.end(), frame.begin(), frame.end());
        return seed;
    }
    for (std::size_t f = 0; f < 2 && f < coded.size(); ++f) {
        std::uint8_t record[quellmark_tools::G192_RECORD_BYTES];
        quellmark_tools::frame_to_g192(coded[f].data(), record);
        if (lost && f == 1) record[0] = quellmark_tools::G192_SYNC_BAD_FRAME & 0xFF;
        seed.insert(seed.end(), record, record + sizeof record);
    }
    return seed;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: quellmark_fuzz_seeds OUT_DIR [CLIP]\n");
        return 1;
    }
    const std::string out = argv[1];
    const std::string encoder_dir = out + "/encoder";
    const std::string reader_dir = out + "/frame_reader";
    const std::string decoder_dir = out + "/decoder";
    if (!make_dir(out) || !make_dir(encoder_dir) || !make_dir(reader_dir) || !make_dir(decoder_dir)) {
        std::fprintf(stderr, "quellmark_fuzz_seeds: cannot create the folders in %s\n", out.c_str());
        return 1;
    }

    std::vector<Seed> seeds = signal_seeds();
    if (argc == 3 && !clip_seeds(argv[2], seeds)) return 1;

    std::set<Bytes> frames;
    int decoder_seeds = 0;
    frames.insert(Bytes(encoder::FRAME_BYTES, 0x00));
    frames.insert(Bytes(encoder::FRAME_BYTES, 0xff));
    for (const Seed& seed : seeds) {
        if (!write_file(encoder_dir + "/" + seed.name + ".raw", little_endian(seed.samples))) {
            std::fprintf(stderr, "quellmark_fuzz_seeds: cannot write %s/%s.raw\n", encoder_dir.c_str(), seed.name.c_str());
            return 1;
        }
        std::vector<Bytes> coded;
        encoder::encode_frames(seed.samples.data(), static_cast<std::int32_t>(seed.samples.size()), collect_frame, &coded);
        frames.insert(coded.begin(), coded.end());
        if (!write_file(decoder_dir + "/" + seed.name, decoder_seed(coded, decoder_seeds % 2, false, false)) ||
            (decoder_seeds < 2 &&
             !write_file(decoder_dir + "/" + seed.name + ".g192", decoder_seed(coded, false, true, decoder_seeds == 1)))) {
            std::fprintf(stderr, "quellmark_fuzz_seeds: cannot write %s/%s\n", decoder_dir.c_str(), seed.name.c_str());
            return 1;
        }
        ++decoder_seeds;
    }

    int number = 0;
    for (const Bytes& frame : frames) {
        char name[32];
        std::snprintf(name, sizeof name, "/frame_%03d", number++);
        if (!write_file(reader_dir + name, frame)) {
            std::fprintf(stderr, "quellmark_fuzz_seeds: cannot write %s%s\n", reader_dir.c_str(), name);
            return 1;
        }
    }
    std::printf("%zu encoder seeds, %d frame reader seeds, %d + 2 decoder seeds in %s\n", seeds.size(), number,
                decoder_seeds, out.c_str());
    return 0;
}
