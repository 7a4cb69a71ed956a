// libFuzzer target: arbitrary bytes as a frame stream for the decoder.
//
// The first byte chooses the options (bit 0 noise filling, bit 1 the delay kept), the
// rest is the stream, held in a heap block of its exact size so that any read past it
// is an ASan report; it is classified as the tool classifies it and its first whole
// frames are decoded. Whatever the bytes: 640 samples per frame, the delay kept shifting the
// same samples by exactly one frame, every frame unpacked exactly when the
// independent frame reader accepts it (with the same categories), and every other
// frame concealed and counted.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "tools/decoder.h"
#include "tools/frame_reader.h"
#include "tools/frame_stream.h"
#include "tools/frame_unpacker.h"

namespace {

using quellmark_tools::FRAME_BYTES;

constexpr std::size_t MOST_FRAMES = 8;

[[noreturn]] void fault(const char* what, std::size_t frame) {
    std::fprintf(stderr, "fuzz_decoder: %s (frame %zu)\n", what, frame);
    std::abort();
}

// The frame at index f of the stream, or false when it has none (flagged bad).
bool frame_of(const std::uint8_t* bytes, const quellmark_tools::FrameStream& stream, std::size_t f,
              std::uint8_t frame[FRAME_BYTES]) {
    const std::uint8_t* record = bytes + f * quellmark_tools::record_bytes(stream.format);
    if (stream.format == quellmark_tools::FrameFormat::raw) {
        std::memcpy(frame, record, FRAME_BYTES);
        return true;
    }
    if (quellmark_tools::g192_flagged_bad(record)) return false;
    if (quellmark_tools::g192_to_frame(record, frame) != -1) fault("a record of a G.192 stream is not well formed", f);
    return true;
}

// How many frames cannot be decoded, by the reader's judgement; checks on the way that
// the unpacker judges and categorizes every frame as the reader does.
std::size_t undecodable_frames(const std::uint8_t* bytes, const quellmark_tools::FrameStream& stream) {
    std::unique_ptr<quellmark_tools::UnpackedFrame> unpacked(new quellmark_tools::UnpackedFrame);
    std::unique_ptr<std::uint8_t[]> frame(new std::uint8_t[FRAME_BYTES]);
    std::size_t count = 0;
    for (std::size_t f = 0; f < stream.frame_count; ++f) {
        if (!frame_of(bytes, stream, f, frame.get())) {
            ++count;
            continue;
        }
        const quellmark_tools::FrameReport report = quellmark_tools::read_frame(frame.get());
        quellmark_tools::unpack_frame(frame.get(), *unpacked);
        if (unpacked->ok != report.ok) fault("the unpacker and the frame reader disagree on a frame", f);
        if (!report.ok) {
            if (unpacked->error_bit != report.error_bit) fault("the unpacker fails at another bit than the reader", f);
            ++count;
            continue;
        }
        for (int r = 0; r < quellmark_tools::REGION_COUNT; ++r) {
            if (unpacked->region_power_idx[r] != report.region_power_idx[r] ||
                unpacked->region_category[r] != report.region_category[r]) {
                fault("the unpacker's powers or categories differ from the reader's", f);
            }
        }
    }
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool noise_fill = (data[0] & 1) != 0;
    const bool keep_delay = (data[0] & 2) != 0;
    const std::size_t stream_size = size - 1;
    std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[stream_size > 0 ? stream_size : 1]);
    if (stream_size > 0) std::memcpy(bytes.get(), data + 1, stream_size);

    quellmark_tools::FrameStream stream = quellmark_tools::classify_frame_stream(bytes.get(), stream_size);
    // Frames interact only through their neighbours (the overlap, the concealment): a few
    // raw frames show all of it, and more would only slow the fuzzer down.
    if (stream.frame_count > MOST_FRAMES) stream.frame_count = MOST_FRAMES;
    const quellmark_tools::DecodedAudio audio =
        quellmark_tools::decode_stream(bytes.get(), stream, {noise_fill, keep_delay});
    if (audio.samples.size() != stream.frame_count * 640) fault("not 640 samples per frame", stream.frame_count);
    if (audio.concealed != undecodable_frames(bytes.get(), stream)) {
        fault("the concealed frames are not those that cannot be decoded", audio.concealed);
    }
    if (audio.clipped > audio.samples.size()) fault("more samples clipped than decoded", audio.clipped);

    // The delay kept: the same samples, one frame later (so also the same samples twice).
    const quellmark_tools::DecodedAudio other =
        quellmark_tools::decode_stream(bytes.get(), stream, {noise_fill, !keep_delay});
    if (other.concealed != audio.concealed) fault("two decodings of one stream conceal differently", 0);
    const quellmark_tools::DecodedAudio& aligned = keep_delay ? other : audio;
    const quellmark_tools::DecodedAudio& delayed = keep_delay ? audio : other;
    for (std::size_t i = 640; i < delayed.samples.size(); ++i) {
        if (delayed.samples[i] != aligned.samples[i - 640]) fault("the delay kept is not one frame", i / 640);
    }
    return 0;
}
