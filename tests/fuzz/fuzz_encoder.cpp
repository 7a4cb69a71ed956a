// libFuzzer target: arbitrary bytes as little-endian samples for the native encoder.
//
// The encoder has no error path, so every input must code cleanly: no sanitizer
// report, exactly one 120-byte frame per whole 640 samples (a partial tail is
// ignored), every frame accepted by the independent frame reader, and a second pass
// over the same samples giving the same bytes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "encoder/encoder.h"
#include "tools/frame_reader.h"

namespace {

namespace encoder = quellmark_native;

static_assert(encoder::FRAME_BYTES == quellmark_tools::FRAME_BYTES);

struct FrameLog {
    std::vector<std::uint8_t> bytes;
    std::int32_t frame_count;
    bool null_frame;
};

void log_frame(const std::uint8_t* frame_bytes, void* context) {
    FrameLog& log = *static_cast<FrameLog*>(context);
    ++log.frame_count;
    if (frame_bytes == nullptr) {
        log.null_frame = true;
        return;
    }
    log.bytes.insert(log.bytes.end(), frame_bytes, frame_bytes + encoder::FRAME_BYTES);
}

// Fills the stack below the caller with one byte value. Called before each pass, so
// that a working array the encoder reads before writing holds different bytes in the
// two passes and the comparison of their frames catches it (ASan does not).
__attribute__((noinline)) void paint_stack(std::uint8_t value) {
    volatile std::uint8_t area[64 * 1024];
    for (std::size_t i = 0; i < sizeof area; ++i) area[i] = value;
}

__attribute__((noinline)) FrameLog encode_pass(const encoder::Fix16* samples, std::int32_t count,
                                               std::uint8_t stack_paint) {
    paint_stack(stack_paint);
    FrameLog log = {{}, 0, false};
    encoder::encode_frames(samples, count, log_frame, &log);
    return log;
}

[[noreturn]] void fault(const char* what, std::int32_t frame) {
    std::fprintf(stderr, "fuzz_encoder: %s (frame %d)\n", what, static_cast<int>(frame));
    std::abort();
}

void print_frame(const std::uint8_t* frame) {
    for (int i = 0; i < encoder::FRAME_BYTES; ++i) {
        std::fprintf(stderr, "%02x%s", frame[i], i % 30 == 29 ? "\n" : " ");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // One encoder pass takes a 32-bit sample count; longer inputs (far beyond the
    // fuzzer's length limit) are cut to what it takes.
    constexpr std::size_t MAX_FRAMES = INT32_MAX / encoder::FRAME_SAMPLES;
    const std::size_t whole_frames = std::min(size / (2 * encoder::FRAME_SAMPLES), MAX_FRAMES);
    const std::int32_t frame_count = static_cast<std::int32_t>(whole_frames);
    const std::int32_t count = frame_count * encoder::FRAME_SAMPLES;

    // An exact-size block, so that a read past the last sample is an ASan report.
    std::unique_ptr<encoder::Fix16[]> samples(new encoder::Fix16[static_cast<std::size_t>(count)]);
    for (std::int32_t i = 0; i < count; ++i) {
        const std::uint16_t bits = static_cast<std::uint16_t>(data[2 * i] | (data[2 * i + 1] << 8));
        samples[i] = static_cast<encoder::Fix16>(bits);
    }

    const FrameLog first = encode_pass(samples.get(), count, 0x00);
    const FrameLog second = encode_pass(samples.get(), count, 0xff);

    if (first.null_frame) fault("the sink got a null frame", -1);
    if (first.frame_count != frame_count) fault("wrong number of frames", first.frame_count);
    if (first.bytes.size() != whole_frames * encoder::FRAME_BYTES) fault("wrong number of frame bytes", -1);
    for (std::int32_t i = 0; i < count; ++i) {
        const std::uint16_t bits = static_cast<std::uint16_t>(data[2 * i] | (data[2 * i + 1] << 8));
        if (samples[i] != static_cast<encoder::Fix16>(bits)) fault("the encoder changed its input samples", i / encoder::FRAME_SAMPLES);
    }

    for (std::int32_t f = 0; f < frame_count; ++f) {
        const std::uint8_t* frame = first.bytes.data() + static_cast<std::size_t>(f) * encoder::FRAME_BYTES;
        const quellmark_tools::FrameReport report = quellmark_tools::read_frame(frame);
        if (!report.ok) {
            std::fprintf(stderr, "fuzz_encoder: frame %d, bit %d: %s\n", static_cast<int>(f),
                         static_cast<int>(report.error_bit), report.message);
            print_frame(frame);
            fault("the frame reader rejects a coded frame", f);
        }
    }

    if (second.null_frame || second.bytes.size() != first.bytes.size()) {
        fault("a second pass over the same samples gives another number of frames", second.frame_count);
    }
    if (second.bytes != first.bytes) {
        for (std::int32_t f = 0; f < frame_count; ++f) {
            const std::size_t at = static_cast<std::size_t>(f) * encoder::FRAME_BYTES;
            if (std::memcmp(first.bytes.data() + at, second.bytes.data() + at, encoder::FRAME_BYTES) != 0) {
                std::fprintf(stderr, "first pass:\n");
                print_frame(first.bytes.data() + at);
                std::fprintf(stderr, "second pass:\n");
                print_frame(second.bytes.data() + at);
                fault("a second pass over the same samples gives another frame", f);
            }
        }
        fault("a second pass over the same samples gives other frames", -1);
    }
    return 0;
}
