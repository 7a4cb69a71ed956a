// One benchmark per encoder stage and one per whole frame, on frames of the built-in
// signal, for profiling work. Each stage gets the input the stage before it produced.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "data/test_signal.h"
#include "encoder/encoder.h"

namespace {

using namespace QUELLMARK_BUILD;

// Inputs of every stage for a spread of frames of the signal.
struct StageInputs {
    std::vector<std::vector<Fix16>> folded, coefs;
    std::vector<FrameMagnitudes> magnitudes;
    std::vector<Fix16> shift;
};

const Fix16 silence[FRAME_SAMPLES] = {};

const StageInputs& stage_inputs() {
    static const StageInputs inputs = [] {
        StageInputs in;
        const Fix16* signal = test_signal();
        const int frames = static_cast<int>(test_signal_samples() / FRAME_SAMPLES);
        for (int f = 1; f < frames; f += 37) {
            std::vector<Fix16> h(signal + (f - 1) * FRAME_SAMPLES, signal + f * FRAME_SAMPLES);
            std::vector<Fix16> x(signal + f * FRAME_SAMPLES, signal + (f + 1) * FRAME_SAMPLES);
            std::vector<Fix16> v(FRAME_SAMPLES), c(FRAME_SAMPLES), carried(FRAME_SAMPLES, 0);
            // Two steps of the frame loop's fold: h after silence carries h's share into v.
            window_and_fold(silence, h.data(), carried.data(), v.data());
            const FrameMagnitudes magnitudes = window_and_fold(h.data(), x.data(), v.data(), carried.data());
            const Fix16 shift = normalize_measured_frame(v.data(), magnitudes);
            dct_iv_640_scaled(v.data(), shift, c.data());
            in.folded.push_back(v);
            in.magnitudes.push_back(magnitudes);
            in.coefs.push_back(c);
            in.shift.push_back(shift);
        }
        return in;
    }();
    return inputs;
}

// The fold steps over the signal's frames in order, as the frame loop takes them: each
// step's folded frame starts with what the step before carried into it.
void window_and_fold_stage(benchmark::State& state) {
    const Fix16* signal = test_signal();
    const int frames = static_cast<int>(test_signal_samples() / FRAME_SAMPLES);
    Fix16 folded[2][FRAME_SAMPLES];
    int f = 0;
    for (auto _ : state) {
        if (f == 0) std::memset(folded[0], 0, sizeof folded[0]);  // the fold of silence
        const Fix16* h = f == 0 ? silence : signal + (f - 1) * FRAME_SAMPLES;
        benchmark::DoNotOptimize(window_and_fold(h, signal + f * FRAME_SAMPLES, folded[f % 2], folded[1 - f % 2]));
        benchmark::DoNotOptimize(folded);
        f = (f + 1) % frames;
    }
}

void norm_shift_stage(benchmark::State& state) {
    const StageInputs& in = stage_inputs();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(normalize_measured_frame(in.folded[i].data(), in.magnitudes[i]));
        i = (i + 1) % in.folded.size();
    }
}

void dct_iv_stage(benchmark::State& state) {
    const StageInputs& in = stage_inputs();
    Fix16 c[FRAME_SAMPLES];
    std::size_t i = 0;
    for (auto _ : state) {
        dct_iv_640_scaled(in.folded[i].data(), in.shift[i], c);
        benchmark::DoNotOptimize(c);
        i = (i + 1) % in.folded.size();
    }
}

void encode_frame_stage(benchmark::State& state) {
    const StageInputs& in = stage_inputs();
    Fix16 c[FRAME_SAMPLES];
    std::uint8_t frame[FRAME_BYTES];
    std::size_t i = 0;
    for (auto _ : state) {
        std::memcpy(c, in.coefs[i].data(), sizeof c);
        encode_frame(FRAME_BITS, MAX_REGIONS, c, in.shift[i], frame);
        benchmark::DoNotOptimize(frame);
        i = (i + 1) % in.coefs.size();
    }
}

void region_coder_stage(benchmark::State& state) {
    const StageInputs& in = stage_inputs();
    std::uint32_t words[REGION_WORDS];
    std::size_t i = 0;
    int region = 0;
    for (auto _ : state) {
        // Typical quantizer indices and categories of the signal's regions.
        benchmark::DoNotOptimize(code_region(static_cast<Fix16>(region % 7), static_cast<Fix16>(24 + region % 12),
                                             in.coefs[i].data() + REGION_SIZE * region, words));
        region = (region + 1) % MAX_REGIONS;
        if (region == 0) i = (i + 1) % in.coefs.size();
    }
}

void whole_frame(benchmark::State& state) {
    const Fix16* signal = test_signal();
    const int frames = static_cast<int>(test_signal_samples() / FRAME_SAMPLES);
    int f = 0;
    for (auto _ : state) {
        // Two frames per call: the second one has a real history, as in a stream.
        encode_buffer(signal + f * FRAME_SAMPLES, 2 * FRAME_SAMPLES);
        f = (f + 2) % (frames - 1);
    }
    state.SetItemsProcessed(state.iterations() * 2);
}

BENCHMARK(window_and_fold_stage);
BENCHMARK(norm_shift_stage);
BENCHMARK(dct_iv_stage);
BENCHMARK(encode_frame_stage);
BENCHMARK(region_coder_stage);
BENCHMARK(whole_frame);

}  // namespace
