// Fast fixed-point DCT-IV of 640 values: six butterfly stages split the frame into
// 64 groups of 10, a 10 x 10 matrix transforms each group, and six rotation stages
// merge the groups back pairwise.
//
// The core and the rotations saturate only on extreme inputs. Each of them first takes
// the largest magnitude of its input: below a bound that rules saturation out, it runs
// in plain 32-bit arithmetic (the same values, in loops the compiler can vectorize);
// otherwise it runs the saturating operators step by step.
#include <bit>
#include <cstring>

#include "encoder/encoder.h"
#include "encoder/magnitude.h"
#include "encoder/tables.h"
#include "fixedpoint/shortcut_check.h"

namespace QUELLMARK_BUILD {

namespace {

// Halved sums of even-odd pairs to the front of each block, halved differences to
// the back in reverse order. Cannot saturate: the sum of two Fix16 fits 32 bits and
// its half fits Fix16, so plain arithmetic gives the operators' values. Each pair is
// read as one 32-bit word (even value in the low half on this little-endian target),
// which spares the compiler a de-interleaving shuffle; the differences are gathered in
// order and stored reversed afterwards.
static_assert(std::endian::native == std::endian::little);

template <int L>
void butterfly_stage(const Fix16* __restrict in, Fix16* __restrict out) {
    for (int b = 0; b < 640; b += L) {
        Fix16 differences[L / 2];
#pragma GCC unroll 20
        for (int k = 0; k < L / 2; ++k) {
            std::uint32_t pair;
            std::memcpy(&pair, in + b + 2 * k, sizeof pair);
            const Fix32 a = static_cast<Fix32>(pair << 16) >> 16;
            const Fix32 d = static_cast<Fix32>(pair) >> 16;
            out[b + k] = static_cast<Fix16>((a + d) >> 1);
            differences[k] = static_cast<Fix16>((a - d) >> 1);
            QUELLMARK_CHECK_SHORTCUT("DCT-IV butterfly", out[b + k],
                                     extract_l(L_shr(L_add(in[b + 2 * k], in[b + 2 * k + 1]), 1)));
            QUELLMARK_CHECK_SHORTCUT("DCT-IV butterfly", differences[k],
                                     extract_l(L_shr(L_sub(in[b + 2 * k], in[b + 2 * k + 1]), 1)));
        }
        for (int m = 0; m < L / 2; ++m) out[b + L / 2 + m] = differences[L / 2 - 1 - m];
    }
}

// The largest input magnitude for which 2 * weight * magnitude + 32768 (the largest
// accumulated value, rounding offset included) still fits 32 bits: below it no partial
// sum and no rounding can saturate.
constexpr int plain_limit(int weight) { return (2147483647 - 32768) / (2 * weight); }

constexpr bool fits_plain_32_bits(int weight) {
    return 2LL * weight * plain_limit(weight) + 32768 <= 2147483647 &&
           -2LL * weight * plain_limit(weight) >= -2147483647LL - 1;
}
static_assert(fits_plain_32_bits(CORE_WEIGHT_LIMIT) && fits_plain_32_bits(ROTATION_WEIGHT_LIMIT));
// Ten equal inputs of 16068 saturate the first core output, so the plain path must hand
// over below that.
static_assert(plain_limit(CORE_WEIGHT_LIMIT) < 16068);

// The saturating operators' value of core output k of the group u: what the plain path
// must equal.
[[maybe_unused]] Fix16 core_output_saturating(const Fix16* u, int k) {
    Fix32 acc = L_mult(core_matrix[k], u[0]);
    for (int i = 1; i < 10; ++i) acc = L_mac(acc, core_matrix[10 * i + k], u[i]);
    return round(acc);
}

// core_matrix is symmetric, so output k of a group is the dot product of row k with
// the group's ten inputs. Rows are padded with zeros to 16 entries so that a row fills
// whole vector registers; the inputs past a group's ten are multiplied by those zeros.
struct PaddedCore {
    Fix16 row[10][16];
};

constexpr PaddedCore make_padded_core() {
    PaddedCore padded{};
    for (int k = 0; k < 10; ++k) {
        for (int i = 0; i < 10; ++i) padded.row[k][i] = core_matrix[10 * k + i];
    }
    return padded;
}

inline constexpr PaddedCore padded_core = make_padded_core();

// in holds 640 values and CORE_INPUT_PADDING more (zeros) for the padded rows to read.
constexpr int CORE_INPUT_PADDING = 6;

void core_stage(const Fix16* __restrict in, Fix16* __restrict out) {
    if (largest_magnitude(in, 640) <= plain_limit(CORE_WEIGHT_LIMIT)) {
        for (int g = 0; g < 640; g += 10) {
            const Fix16* u = in + g;
            for (int k = 0; k < 10; ++k) {
                Fix32 acc = 0;
                for (int i = 0; i < 16; ++i) acc += padded_core.row[k][i] * u[i];
                out[g + k] = static_cast<Fix16>((acc + 16384) >> 15);  // (2 acc + 32768) >> 16
                QUELLMARK_CHECK_SHORTCUT("DCT-IV core", out[g + k], core_output_saturating(u, k));
            }
        }
        return;
    }
    for (int g = 0; g < 640; g += 10) {
        const Fix16* u = in + g;
        for (int k = 0; k < 10; ++k) {
            Fix32 acc = L_mult(core_matrix[k], u[0]);
            for (int i = 1; i < 10; ++i) acc = L_mac(acc, core_matrix[10 * i + k], u[i]);
            out[g + k] = round(acc);
        }
    }
}

// A rotation table of L entries read as weights per position n of a block's first half
// (H = L / 2 positions): output n is front_p[n] p[n] + front_q[n] q[n], output L - 1 - n
// is back_p[n] p[n] + back_q[n] q[n]. Even positions rotate with (c, s) as (c, -s) and
// (s, c), odd positions as (c, s) and (s, -c). No table entry is -32768, so the
// negations are exact and no product saturates.
template <int H>
struct RotationWeights {
    Fix16 front_p[H], front_q[H], back_p[H], back_q[H];
};

template <int H>
constexpr RotationWeights<H> make_rotation_weights(const Fix16 (&table)[2 * H]) {
    RotationWeights<H> w{};
    for (int n = 0; n < H; ++n) {
        const Fix16 c = table[2 * n];
        const Fix16 s = table[2 * n + 1];
        const bool even = n % 2 == 0;
        w.front_p[n] = c;
        w.front_q[n] = static_cast<Fix16>(even ? -s : s);
        w.back_p[n] = s;
        w.back_q[n] = static_cast<Fix16>(even ? c : -c);
    }
    return w;
}

inline constexpr RotationWeights<10> rotation_weights_20 = make_rotation_weights<10>(rotation_20);
inline constexpr RotationWeights<20> rotation_weights_40 = make_rotation_weights<20>(rotation_40);
inline constexpr RotationWeights<40> rotation_weights_80 = make_rotation_weights<40>(rotation_80);
inline constexpr RotationWeights<80> rotation_weights_160 = make_rotation_weights<80>(rotation_160);
inline constexpr RotationWeights<160> rotation_weights_320 = make_rotation_weights<160>(rotation_320);
inline constexpr RotationWeights<320> rotation_weights_640 = make_rotation_weights<320>(rotation_640);

// A bound on the magnitudes a rotation stage writes, given a bound on what it reads:
// each output is (c p + s q + 16384) >> 15 with |c| + |s| <= ROTATION_WEIGHT_LIMIT.
constexpr int rotated_bound(int input_bound) { return (ROTATION_WEIGHT_LIMIT * input_bound + 16384) >> 15; }

// The bound holds for every pair of every table: inputs of magnitude b with the signs of
// the pair's weights give the largest output of either sign, and it stays within
// rotated_bound(b). Checked for inputs up to the plain path's limit.
template <int L>
constexpr bool rotated_bound_holds(const Fix16 (&table)[L]) {
    for (const int b : {1, 2, 3, 100, 1000, 12345, 16384, 25000, plain_limit(ROTATION_WEIGHT_LIMIT)}) {
        for (int j = 0; j < L; j += 2) {
            const int largest = (magnitude_of(table[j]) + magnitude_of(table[j + 1])) * b;
            if (((largest + 16384) >> 15) > rotated_bound(b) || -((-largest + 16384) >> 15) > rotated_bound(b)) {
                return false;
            }
        }
    }
    return true;
}
static_assert(rotated_bound_holds(rotation_20) && rotated_bound_holds(rotation_40) &&
              rotated_bound_holds(rotation_80) && rotated_bound_holds(rotation_160) &&
              rotated_bound_holds(rotation_320) && rotated_bound_holds(rotation_640));

// Runs one rotation stage; input_bound is a known bound on the input magnitudes (or
// larger than any, when none is known). Returns a bound on the output magnitudes.
template <int H>
int rotation_stage(const Fix16* __restrict in, Fix16* __restrict out, const RotationWeights<H>& w, int input_bound) {
    constexpr int L = 2 * H;
    if (input_bound > plain_limit(ROTATION_WEIGHT_LIMIT)) input_bound = largest_magnitude(in, 640);
    if (input_bound <= plain_limit(ROTATION_WEIGHT_LIMIT)) {
        for (int b = 0; b < 640; b += L) {
            const Fix16* p = in + b;
            const Fix16* q = in + b + H;
            // The back half is produced in order and stored reversed afterwards, which
            // keeps both loops free of reversed stores.
            Fix16 back[H];
#pragma GCC unroll 20
            for (int n = 0; n < H; ++n) {
                out[b + n] = static_cast<Fix16>((w.front_p[n] * p[n] + w.front_q[n] * q[n] + 16384) >> 15);
                back[n] = static_cast<Fix16>((w.back_p[n] * p[n] + w.back_q[n] * q[n] + 16384) >> 15);
                QUELLMARK_CHECK_SHORTCUT("DCT-IV rotation", out[b + n],
                                         round(L_add(L_mult(w.front_p[n], p[n]), L_mult(w.front_q[n], q[n]))));
                QUELLMARK_CHECK_SHORTCUT("DCT-IV rotation", back[n],
                                         round(L_add(L_mult(w.back_p[n], p[n]), L_mult(w.back_q[n], q[n]))));
            }
            for (int m = 0; m < H; ++m) out[b + H + m] = back[H - 1 - m];
        }
        return rotated_bound(input_bound);
    }
    for (int b = 0; b < 640; b += L) {
        const Fix16* p = in + b;
        const Fix16* q = in + b + H;
        for (int n = 0; n < H; ++n) {
            out[b + n] = round(L_add(L_mult(w.front_p[n], p[n]), L_mult(w.front_q[n], q[n])));
            out[b + L - 1 - n] = round(L_add(L_mult(w.back_p[n], p[n]), L_mult(w.back_q[n], q[n])));
        }
    }
    return 32768;  // saturated outputs: no useful bound
}

}  // namespace

void dct_iv_640(const Fix16 v[640], Fix16 c[640]) {
    Fix16 work_a[640];
    Fix16 work_b[640 + CORE_INPUT_PADDING];
    for (int i = 640; i < 640 + CORE_INPUT_PADDING; ++i) work_b[i] = 0;

    butterfly_stage<640>(v, work_a);
    butterfly_stage<320>(work_a, work_b);
    butterfly_stage<160>(work_b, work_a);
    butterfly_stage<80>(work_a, work_b);
    butterfly_stage<40>(work_b, work_a);
    butterfly_stage<20>(work_a, work_b);

    core_stage(work_b, work_a);

    // Each stage rescans its input only when the bound carried from the stage before
    // no longer rules saturation out.
    int bound = 32768;
    bound = rotation_stage(work_a, work_b, rotation_weights_20, bound);
    bound = rotation_stage(work_b, work_a, rotation_weights_40, bound);
    bound = rotation_stage(work_a, work_b, rotation_weights_80, bound);
    bound = rotation_stage(work_b, work_a, rotation_weights_160, bound);
    bound = rotation_stage(work_a, work_b, rotation_weights_320, bound);
    rotation_stage(work_b, c, rotation_weights_640, bound);
}

}  // namespace QUELLMARK_BUILD
