// The test clip is synthetic material of the character the encoder meets in practice:
// room noise with a knock in it, then a steady tonal passage whose lines sit about 1 kHz
// apart and whose upper edge climbs from 10 to 14 kHz, then a short high-band tail and
// 10 ms of digital silence.
//
// Everything is integer arithmetic (a Taylor-series sine table, an xorshift generator,
// fixed-point gains), so the clip cannot depend on the host's floating point or libm.
// Levels are held in Q16 sample units (sample value times 65536) until the final scaling.
#include "data/test_clip_generator.h"

namespace {

constexpr std::int32_t SAMPLE_RATE = 32000;

// Sections of the clip, in samples.
constexpr std::int32_t BURST_START = 4000;        // the knock, 125 ms in
constexpr std::int32_t BURST_LENGTH = 3200;       // 100 ms until it has sunk into the noise
constexpr std::int32_t TONES_START = 9600;        // 0.3 s of noise before the tonal passage
constexpr std::int32_t TAIL_START = 99200;        // last 0.1 s of sound: the upper lines only
constexpr std::int32_t SOUND_END = TEST_CLIP_SAMPLES - 320;  // then 10 ms of zeros

// The finished clip's largest sample and its constant offset (a converter's DC error).
constexpr std::int32_t POSITIVE_PEAK = 19758;
constexpr std::int32_t DC_OFFSET = -12;

constexpr std::int64_t Q16 = 65536;
constexpr std::int32_t Q15_ONE = 32768;
constexpr std::int64_t Q30_ONE = std::int64_t{1} << 30;

// ---------------------------------------------------------------------------------------
// Sine table: 4096 steps per turn, Q30. A 12-bit phase puts the truncation spurs about
// 72 dB below each line, under the 16-bit quantisation of the passage.

constexpr int SINE_TABLE_BITS = 12;
constexpr int SINE_TABLE_SIZE = 1 << SINE_TABLE_BITS;
constexpr int QUARTER_TURN = SINE_TABLE_SIZE / 4;
constexpr std::int64_t HALF_PI_Q30 = 1686629713;  // round(pi / 2 * 2^30)

// sin(x) for 0 <= x <= pi/2 in Q30 from the Taylor series, summed until the terms vanish;
// each step rounds by at most a unit of 2^-30. Cannot overflow: x and x^2 stay below
// 2^30.7 and 2^31.3, so their product stays below 2^62.
constexpr std::int32_t taylor_sine_q30(std::int64_t angle_q30) {
    const std::int64_t angle_squared_q30 = (angle_q30 * angle_q30) >> 30;
    std::int64_t term = angle_q30;
    std::int64_t sum = angle_q30;
    for (std::int64_t k = 1; term != 0; ++k) {
        term = -((term * angle_squared_q30) >> 30) / ((2 * k) * (2 * k + 1));
        sum += term;
    }
    return static_cast<std::int32_t>(sum > Q30_ONE ? Q30_ONE : sum);
}

struct SineTable {
    std::int32_t value[SINE_TABLE_SIZE];
};

constexpr SineTable make_sine_table() {
    SineTable table{};
    for (int i = 0; i <= QUARTER_TURN; ++i) {
        const std::int32_t s = taylor_sine_q30(HALF_PI_Q30 * i / QUARTER_TURN);
        table.value[i] = s;
        table.value[2 * QUARTER_TURN - i] = s;
        table.value[2 * QUARTER_TURN + i] = -s;
        if (i != 0) table.value[4 * QUARTER_TURN - i] = -s;
    }
    return table;
}

constexpr SineTable sine_table = make_sine_table();

// A phase is a 32-bit fraction of a turn, so oscillators wrap by plain unsigned overflow.
std::int64_t sine_q30(std::uint32_t phase) { return sine_table.value[phase >> (32 - SINE_TABLE_BITS)]; }

// Phase step of a frequency in Hz, rounded: f * 2^32 / 32000.
std::uint32_t phase_step(std::int64_t frequency_hz) {
    return static_cast<std::uint32_t>(((frequency_hz << 32) + SAMPLE_RATE / 2) / SAMPLE_RATE);
}

// Raised-cosine ramp from 0 (position <= 0) to 1 (position >= length), Q15.
std::int32_t smooth_ramp_q15(std::int64_t position, std::int64_t length) {
    if (position <= 0) return 0;
    if (position >= length) return Q15_ONE;
    // (1 - cos(pi * p / L)) / 2 = (1 + sin(pi * p / L - pi / 2)) / 2
    const std::uint32_t phase = static_cast<std::uint32_t>((position << 31) / length) - (1u << 30);
    return static_cast<std::int32_t>((Q30_ONE + sine_q30(phase)) >> 16);
}

// ---------------------------------------------------------------------------------------
// Noise: xorshift32 words, four 16-bit halves summed for a near-Gaussian value whose
// standard deviation is 4 * 65536 / sqrt(12) / 2 = 37837.

struct NoiseSource {
    std::uint32_t state;
};

std::uint32_t next_word(NoiseSource& source) {
    std::uint32_t x = source.state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    source.state = x;
    return x;
}

constexpr std::int64_t GAUSSIAN_SIGMA = 37837;

std::int64_t next_gaussian(NoiseSource& source) {
    const std::uint32_t a = next_word(source);
    const std::uint32_t b = next_word(source);
    const std::int64_t sum = static_cast<std::int64_t>(a & 0xFFFFu) + static_cast<std::int64_t>(a >> 16) +
                             static_cast<std::int64_t>(b & 0xFFFFu) + static_cast<std::int64_t>(b >> 16);
    return sum - 2 * 65535;
}

// Scratch storage of the generator (about 2.5 MB): too large for the stack.
std::int64_t rumble_q16[TEST_CLIP_SAMPLES];
std::int64_t smoothed_q16[TEST_CLIP_SAMPLES];
std::int64_t mix_q16[TEST_CLIP_SAMPLES];

// Smoothing filter 1/4, 1/2, 1/4 over [first, last): a gentle low-pass whose response
// falls to -28 dB at 14 kHz and to nothing at 16 kHz.
void smooth(const std::int64_t* input, std::int64_t* output, std::int32_t first, std::int32_t last) {
    for (std::int32_t n = first; n < last; ++n) {
        const std::int64_t before = n > first ? input[n - 1] : 0;
        const std::int64_t after = n + 1 < last ? input[n + 1] : 0;
        output[n] = (before + 2 * input[n] + after) >> 2;
    }
}

// ---------------------------------------------------------------------------------------
// Room noise: a steady white hiss under the whole clip, near -45 dBFS. It brings nearly
// all of the clip's content above 14 kHz, about 0.1 % of its power.

constexpr std::uint32_t ROOM_NOISE_SEED = 0x2545F491u;
constexpr std::int64_t ROOM_NOISE_SIGMA = 184;  // sample units

void add_room_noise() {
    NoiseSource source{ROOM_NOISE_SEED};
    for (std::int32_t n = 1; n < SOUND_END; ++n)
        mix_q16[n] += next_gaussian(source) * ROOM_NOISE_SIGMA * Q16 / GAUSSIAN_SIGMA;
}

// ---------------------------------------------------------------------------------------
// The knock: a 420 Hz thump under the envelope (t / T) e^(1 - t/T). Its crest just before
// the envelope's top is the clip's largest sample, and the trough half a period later,
// past the top, reaches 0.91 of it, which sets the clip's negative peak. Behind it a
// rumble of smoothed noise rises and sinks back into the room noise within 100 ms.
// Smoothed twice, the rumble keeps its power low in the band, out of the top octave.
// Its seed is one of the few (about one in twenty thousand) that leave the trough at
// exactly -18034 once the clip is scaled, with the scale near 1 and the mean near -12.

constexpr std::int64_t KNOCK_HZ = 420;
constexpr std::int64_t KNOCK_AMPLITUDE = 19800;        // sample units at the envelope's top
constexpr std::int64_t KNOCK_RISE = 76;                // T in samples
constexpr std::int64_t KNOCK_DECAY_Q30 = 1059706184;   // round(exp(-1 / 76) * 2^30)
constexpr std::int64_t E_Q30 = 2918732889;             // round(e * 2^30)
constexpr std::int64_t KNOCK_CREST = 75;               // age of the crest in samples

constexpr std::uint32_t RUMBLE_SEED = 99000;
constexpr std::int64_t RUMBLE_SIGMA = 3000;            // sample units at the top of the attack
constexpr std::int32_t RUMBLE_ATTACK = 320;
constexpr std::int64_t RUMBLE_DECAY_Q30 = 1072400013;  // round(exp(-1 / 800) * 2^30)

void add_burst() {
    const std::int32_t end = BURST_START + BURST_LENGTH;

    const std::uint32_t step = phase_step(KNOCK_HZ);
    std::uint32_t phase = (1u << 30) - static_cast<std::uint32_t>(step * KNOCK_CREST);
    std::int64_t decay_q30 = Q30_ONE;
    for (std::int32_t n = BURST_START; n < end; ++n) {
        const std::int64_t age = n - BURST_START;
        const std::int64_t envelope_q30 = ((E_Q30 * decay_q30) >> 30) * age / KNOCK_RISE;
        mix_q16[n] += (((KNOCK_AMPLITUDE * envelope_q30) >> 14) * sine_q30(phase)) >> 30;
        decay_q30 = (decay_q30 * KNOCK_DECAY_Q30) >> 30;
        phase += step;
    }

    NoiseSource source{RUMBLE_SEED};
    std::int64_t envelope_q30 = Q30_ONE;
    for (std::int32_t n = BURST_START; n < end; ++n) {
        const std::int32_t age = n - BURST_START;
        std::int64_t gain_q30 = envelope_q30;
        if (age < RUMBLE_ATTACK) gain_q30 = gain_q30 * age / RUMBLE_ATTACK;
        else envelope_q30 = (envelope_q30 * RUMBLE_DECAY_Q30) >> 30;
        // Smoothing twice keeps about 0.52 of the raw deviation.
        const std::int64_t sample_q16 = next_gaussian(source) * RUMBLE_SIGMA * Q16 * 100 / (GAUSSIAN_SIGMA * 52);
        rumble_q16[n] = (sample_q16 * (gain_q30 >> 15)) >> 15;
    }
    smooth(rumble_q16, smoothed_q16, BURST_START, end);
    smooth(smoothed_q16, rumble_q16, BURST_START, end);
    for (std::int32_t n = BURST_START; n < end; ++n) mix_q16[n] += rumble_q16[n];
}

// ---------------------------------------------------------------------------------------
// The tonal passage: fourteen lines 1 kHz apart from 220 Hz up, with a shared slow
// vibrato, a swell in level, and an upper edge that climbs from 10 kHz to 14 kHz.

constexpr int LINE_COUNT = 14;
constexpr std::int64_t LOWEST_LINE_HZ = 220;
constexpr std::int64_t LINE_SPACING_HZ = 1000;

// Amplitude of each line in sample units (before the edge and the swell), set so that
// over the clip about 8 % of the power lies below 300 Hz, 27 % between 4 and 7 kHz and
// 18 % between 10 and 14 kHz.
constexpr std::int64_t line_amplitude[LINE_COUNT] = {
    730, 800, 710, 580, 760, 800, 760, 630, 580, 580, 750, 750, 750, 690,
};

constexpr std::int64_t EDGE_START_HZ = 10000;
constexpr std::int64_t EDGE_END_HZ = 14000;
constexpr std::int64_t EDGE_WIDTH_HZ = 1000;       // lines fade in across this span
constexpr std::int64_t VIBRATO_HZ = 5;
constexpr std::int64_t VIBRATO_DEPTH_Q30 = 4294967;  // 0.4 % of the line frequency
constexpr std::int32_t TONES_FADE_IN = 320;
constexpr std::int32_t TAIL_FADE = 320;              // lower lines leave within 10 ms
constexpr std::int32_t TAIL_GAIN_Q15 = 30000;        // upper lines stay at 0.92
constexpr std::int32_t FINAL_FADE = 160;
constexpr std::int64_t TAIL_LOWEST_HZ = 7000;

// Two slow swells shape the passage's level (Q15 of a full-scale sine).
constexpr std::int64_t SWELL_SLOW_HZ_X100 = 62;
constexpr std::int64_t SWELL_FAST_HZ_X100 = 190;
constexpr std::int64_t SWELL_SLOW_DEPTH_Q15 = 6800;
constexpr std::int64_t SWELL_FAST_DEPTH_Q15 = 3300;

std::int64_t swell_q15(std::int32_t n) {
    const std::int64_t t = n - TONES_START;
    const std::uint32_t slow = static_cast<std::uint32_t>((t * SWELL_SLOW_HZ_X100 << 32) / (SAMPLE_RATE * 100));
    const std::uint32_t fast =
        static_cast<std::uint32_t>((t * SWELL_FAST_HZ_X100 << 32) / (SAMPLE_RATE * 100)) + (1u << 29);
    return Q15_ONE + ((sine_q30(slow) * SWELL_SLOW_DEPTH_Q15) >> 30) + ((sine_q30(fast) * SWELL_FAST_DEPTH_Q15) >> 30);
}

// Gain of a line at sample n: the fade-in, the climbing edge, the tail and the final fade.
std::int64_t line_gain_q15(int line, std::int32_t n) {
    const std::int64_t frequency = LOWEST_LINE_HZ + LINE_SPACING_HZ * line;
    const std::int64_t edge = EDGE_START_HZ + (EDGE_END_HZ - EDGE_START_HZ) * (n - TONES_START) / (TAIL_START - TONES_START);
    std::int64_t gain = smooth_ramp_q15(edge - frequency + EDGE_WIDTH_HZ / 2, EDGE_WIDTH_HZ);
    gain = (gain * smooth_ramp_q15(n - TONES_START, TONES_FADE_IN)) >> 15;
    if (n >= TAIL_START) {
        const std::int64_t leaving = Q15_ONE - smooth_ramp_q15(n - TAIL_START, TAIL_FADE);
        const std::int64_t kept = frequency >= TAIL_LOWEST_HZ ? TAIL_GAIN_Q15 : 0;
        gain = (gain * (kept + (((Q15_ONE - kept) * leaving) >> 15))) >> 15;
    }
    gain = (gain * smooth_ramp_q15(SOUND_END - n, FINAL_FADE)) >> 15;
    return gain;
}

void add_tones() {
    std::uint32_t phase[LINE_COUNT] = {};
    std::uint32_t step[LINE_COUNT];
    for (int line = 0; line < LINE_COUNT; ++line) {
        step[line] = phase_step(LOWEST_LINE_HZ + LINE_SPACING_HZ * line);
        // Spread starting phases keep the lines from adding up to one tall pulse.
        phase[line] = static_cast<std::uint32_t>(line) * 0x3C6EF372u;
    }
    const std::uint32_t vibrato_step = phase_step(VIBRATO_HZ);
    std::uint32_t vibrato_phase = 0;
    for (std::int32_t n = TONES_START; n < SOUND_END; ++n) {
        const std::int64_t vibrato_q30 = (sine_q30(vibrato_phase) * VIBRATO_DEPTH_Q30) >> 30;
        vibrato_phase += vibrato_step;
        const std::int64_t swell = swell_q15(n);
        std::int64_t sum_q16 = 0;
        for (int line = 0; line < LINE_COUNT; ++line) {
            const std::int64_t gain = (line_gain_q15(line, n) * swell) >> 15;
            // amplitude (< 2^11) * gain (< 2^16) * sine (<= 2^30) stays below 2^57
            sum_q16 += (line_amplitude[line] * gain * sine_q30(phase[line])) >> 29;
            const std::int64_t bent = step[line] + ((static_cast<std::int64_t>(step[line]) * vibrato_q30) >> 30);
            phase[line] += static_cast<std::uint32_t>(bent);
        }
        mix_q16[n] += sum_q16;
    }
}

// floor(numerator / denominator + 1/2) for a positive denominator.
std::int64_t divide_rounded(std::int64_t numerator, std::int64_t denominator) {
    const std::int64_t shifted = 2 * numerator + denominator;
    const std::int64_t quotient = shifted / (2 * denominator);
    return (shifted % (2 * denominator) < 0) ? quotient - 1 : quotient;
}

}  // namespace

void generate_test_clip(std::int16_t (&clip)[TEST_CLIP_SAMPLES]) {
    for (std::int32_t n = 0; n < TEST_CLIP_SAMPLES; ++n) {
        rumble_q16[n] = 0;
        smoothed_q16[n] = 0;
        mix_q16[n] = 0;
    }
    add_room_noise();
    add_burst();
    add_tones();

    // One scale for the whole clip brings its largest sample, the knock's crest, exactly to
    // the positive peak once the offset is added.
    std::int64_t largest_q16 = 1;
    for (std::int32_t n = 0; n < TEST_CLIP_SAMPLES; ++n)
        if (mix_q16[n] > largest_q16) largest_q16 = mix_q16[n];
    for (std::int32_t n = 0; n < TEST_CLIP_SAMPLES; ++n) {
        std::int64_t value = 0;
        if (n >= 1 && n < SOUND_END) {
            value = divide_rounded(mix_q16[n] * (POSITIVE_PEAK - DC_OFFSET), largest_q16) + DC_OFFSET;
        }
        clip[n] = static_cast<std::int16_t>(value);
    }
}
