// The DCT-IV's plain kernels for the builds without SSE2, shaped for eight registers:
// butterfly and rotation stages two at a time (four inputs in registers give four
// outputs, with no store and reload of the stage between), and a core that exploits the
// symmetries of its weights. Part of dct_iv.cpp, which includes it once and declares
// what it provides.
#pragma once

#include <bit>
#include <cstring>

#include "encoder/dct_iv_bounds.h"
#include "encoder/magnitude.h"
#include "encoder/operator_reference.h"
#include "fixedpoint/shortcut_check.h"

namespace QUELLMARK_BUILD {

namespace {

// The checked build's comparison of the four outputs of two butterfly stages on the
// inputs x[0..3] with the operators', from the stored inputs scaled by the operator (so
// that the scaling is checked too), in the order butterfly_stage_pair stores them.
[[maybe_unused]] void check_butterfly_pair(const Fix16* x, Fix16 shift, Fix16 first, Fix16 second, Fix16 third, Fix16 fourth) {
    const Fix16 x0 = reference::scaled(x[0], shift);
    const Fix16 x1 = reference::scaled(x[1], shift);
    const Fix16 x2 = reference::scaled(x[2], shift);
    const Fix16 x3 = reference::scaled(x[3], shift);
    const Fix16 s0 = reference::halved_sum(x0, x1);
    const Fix16 s1 = reference::halved_sum(x2, x3);
    const Fix16 d0 = reference::halved_difference(x0, x1);
    const Fix16 d1 = reference::halved_difference(x2, x3);
    QUELLMARK_CHECK_SHORTCUT("DCT-IV butterflies", first, reference::halved_sum(s0, s1));
    QUELLMARK_CHECK_SHORTCUT("DCT-IV butterflies", second, reference::halved_difference(s0, s1));
    QUELLMARK_CHECK_SHORTCUT("DCT-IV butterflies", third, reference::halved_sum(d1, d0));
    QUELLMARK_CHECK_SHORTCUT("DCT-IV butterflies", fourth, reference::halved_difference(d1, d0));
}

// Two butterfly stages at once, of block length L and then L / 2. The first stage sends
// the halved sums s0, s1 of the pairs (x0, x1), (x2, x3) to positions 2m, 2m + 1 of its
// block and the halved differences d0, d1 to positions L - 1 - 2m, L - 2 - 2m; the second
// stage takes (s0, s1) as pair m of the front half and (d1, d0) as pair L / 4 - 1 - m of
// the back half.
// Scaled, the inputs are first multiplied by scale and shifted right by right (the
// frame's normalization shift, which the caller knows cannot saturate).
template <int L, bool Scaled>
void butterfly_stage_pair(const Fix16* __restrict in, Fix16* __restrict out, [[maybe_unused]] Fix32 scale = 1,
                          [[maybe_unused]] int right = 0) {
    constexpr int H = L / 2;
    constexpr int Q = L / 4;
    static_assert(L % 4 == 0);
    [[maybe_unused]] const Fix16 shift = static_cast<Fix16>(right > 0 ? -right : std::countr_zero(std::uint32_t(scale)));
    for (int b = 0; b < 640; b += L) {
        if constexpr (Scaled) {
            if (right == 0) {
                // A left shift (scale at least 2) makes every halving exact, so each output
                // is a sum or difference of the four inputs, scaled once and quartered:
                // ((x0 + x1 + x2 + x3) scale) >> 2 for the first, and so on. The caller's
                // bound keeps each scaled input within 16 bits, so the sums fit 32.
#pragma GCC unroll 2
                for (int m = 0; m < Q; ++m) {
                    const Fix32 x0 = in[b + 4 * m];
                    const Fix32 x1 = in[b + 4 * m + 1];
                    const Fix32 x2 = in[b + 4 * m + 2];
                    const Fix32 x3 = in[b + 4 * m + 3];
                    const Fix32 s = x0 + x1;
                    const Fix32 d = x0 - x1;
                    const Fix32 t = x2 + x3;
                    const Fix32 e = x2 - x3;
                    out[b + m] = static_cast<Fix16>(((s + t) * scale) >> 2);
                    out[b + H - 1 - m] = static_cast<Fix16>(((s - t) * scale) >> 2);
                    out[b + H + Q - 1 - m] = static_cast<Fix16>(((e + d) * scale) >> 2);
                    out[b + L - Q + m] = static_cast<Fix16>(((e - d) * scale) >> 2);
                    if constexpr (checked_build) {
                        check_butterfly_pair(in + b + 4 * m, shift, out[b + m], out[b + H - 1 - m],
                                             out[b + H + Q - 1 - m], out[b + L - Q + m]);
                    }
                }
                continue;
            }
        }
#pragma GCC unroll 2
        for (int m = 0; m < Q; ++m) {
            Fix32 x0 = in[b + 4 * m];
            Fix32 x1 = in[b + 4 * m + 1];
            Fix32 x2 = in[b + 4 * m + 2];
            Fix32 x3 = in[b + 4 * m + 3];
            if constexpr (Scaled) {
                x0 >>= right;
                x1 >>= right;
                x2 >>= right;
                x3 >>= right;
            }
            const Fix32 s0 = (x0 + x1) >> 1;
            const Fix32 d0 = (x0 - x1) >> 1;
            const Fix32 s1 = (x2 + x3) >> 1;
            const Fix32 d1 = (x2 - x3) >> 1;
            out[b + m] = static_cast<Fix16>((s0 + s1) >> 1);
            out[b + H - 1 - m] = static_cast<Fix16>((s0 - s1) >> 1);
            out[b + H + Q - 1 - m] = static_cast<Fix16>((d1 + d0) >> 1);
            out[b + L - Q + m] = static_cast<Fix16>((d1 - d0) >> 1);
            if constexpr (checked_build) {
                check_butterfly_pair(in + b + 4 * m, Scaled ? shift : Fix16{0}, out[b + m], out[b + H - 1 - m],
                                     out[b + H + Q - 1 - m], out[b + L - Q + m]);
            }
        }
    }
}

void butterflies(const Fix16* __restrict v, Fix16 shift, Fix16* __restrict out, Fix16* __restrict scratch) {
    if (shift == 0) {
        butterfly_stage_pair<640, false>(v, out);
    } else {
        butterfly_stage_pair<640, true>(v, out, Fix32{1} << (shift > 0 ? shift : 0), shift < 0 ? -shift : 0);
    }
    butterfly_stage_pair<160, false>(out, scratch);
    butterfly_stage_pair<40, false>(scratch, out);
}

// A power of two that bounds the magnitudes of 640 values, at most twice their largest:
// 2^j for the highest bit j below which some value's bits change (a value whose bits
// from j up to the sign are all equal lies in -2^j .. 2^j - 1). Cheaper than the exact
// largest-magnitude scan: two values per 32-bit word, where bit j of w ^ (w << 1) tells
// whether bits j and j - 1 differ; bit 0 of the upper value, which the shift mixes with
// the lower one, is left out.
inline Fix32 power_of_two_bound(const Fix16* values) {
    std::uint32_t changes = 0;
#pragma GCC unroll 8
    for (int i = 0; i < 640; i += 2) {
        std::uint32_t word;
        std::memcpy(&word, values + i, sizeof word);
        changes |= word ^ (word << 1);
    }
    const std::uint32_t lanes = (changes | changes >> 16) & 0xFFFEu;
    return lanes == 0 ? 1 : Fix32{1} << (std::bit_width(lanes) - 1);
}

// The power of two, or the exact largest magnitude where the power of two alone cannot
// decide.
Fix32 magnitude_bound(const Fix16* values, Fix32 limit) {
    const Fix32 bound = power_of_two_bound(values);
    return bound > limit && bound / 2 <= limit ? largest_magnitude(values, 640) : bound;
}

// The core weights widened to 32 bits, so that a multiply can read them from memory.
struct CoreWeights {
    Fix32 weight[100];
};
constexpr CoreWeights make_core_weights() {
    CoreWeights w{};
    for (int i = 0; i < 100; ++i) w.weight[i] = core_matrix[i];
    return w;
}
inline constexpr CoreWeights core_weights_table = make_core_weights();
inline constexpr const Fix32* core_weights = core_weights_table.weight;
const Fix32* const volatile core_weights_address = core_weights_table.weight;

// Exact regroupings of the core's integer sums that the weights allow (checked on the
// table below, not assumed). Row 2 and row 7 of the (symmetric) matrix hold two
// magnitudes only, so:
//  - inputs 2 and 7 add to output k either +-first = +-(M[2][0] u2 + M[7][0] u7) or
//    +-second = +-(M[2][1] u2 + M[7][1] u7): use[k] is +-1 or +-2 (0 for outputs 2, 7);
//  - outputs 2 and 7 are x sum_a + y sum_b, where sum_a and sum_b add the inputs with
//    signs sign_a, sign_b (each input in one of them), and x, y are the weights at
//    a_index, b_index (output 2) or a7_index, b7_index (output 7).
// Every partial sum still adds a subset of the same products (or products of the same
// magnitudes), so the core's plain bound covers it; sum_a and sum_b add at most ten
// inputs.
struct CoreShape {
    int first_index = 0, second_index = 1;  // rows 2 and 7 read at columns 0 and 1
    int use[10] = {};
    int sign_a[10] = {}, sign_b[10] = {};
    int a_index = 0, b_index = 0, a7_index = 0, b7_index = 0;
    bool valid = false;
};

constexpr CoreShape make_core_shape() {
    CoreShape shape{};
    const auto m = [](int i, int k) { return Fix32{core_matrix[10 * i + k]}; };
    // use[k]: the weights of inputs 2 and 7 at output k as +-column 0 or +-column 1.
    for (int k = 0; k < 10; ++k) {
        if (k == 2 || k == 7) continue;
        for (const int column : {0, 1}) {
            for (const int sign : {1, -1}) {
                if (m(2, k) == sign * m(2, column) && m(7, k) == sign * m(7, column)) shape.use[k] = sign * (column + 1);
            }
        }
        if (shape.use[k] == 0) return shape;
    }
    // Output 2: the magnitude of input 0's weight forms group a, input 1's group b.
    const Fix32 a = m(0, 2) < 0 ? -m(0, 2) : m(0, 2);
    const Fix32 b = m(1, 2) < 0 ? -m(1, 2) : m(1, 2);
    if (a == b || m(0, 2) != a || m(1, 2) != b) return shape;
    for (int i = 0; i < 10; ++i) {
        if (m(i, 2) == a || m(i, 2) == -a) {
            shape.sign_a[i] = m(i, 2) == a ? 1 : -1;
        } else if (m(i, 2) == b || m(i, 2) == -b) {
            shape.sign_b[i] = m(i, 2) == b ? 1 : -1;
        } else {
            return shape;
        }
    }
    shape.a_index = 2;        // M[0][2] = a
    shape.b_index = 10 + 2;   // M[1][2] = b
    // Output 7: x sum_a + y sum_b with x = M[0][7] and y = M[1][7].
    shape.a7_index = 7;
    shape.b7_index = 10 + 7;
    for (int i = 0; i < 10; ++i) {
        if (m(i, 7) != shape.sign_a[i] * m(0, 7) + shape.sign_b[i] * m(1, 7)) return shape;
    }
    shape.valid = true;
    return shape;
}

inline constexpr CoreShape core_shape = make_core_shape();
static_assert(core_shape.valid, "the core weights lost the symmetries the plain core relies on");

// Out of line, so that its loop has the registers to itself.
[[gnu::noinline]] void core_plain(const Fix16* __restrict in, Fix16* __restrict out) {
    for (int g = 0; g < 640; g += 10) {
        const Fix16* u = in + g;
        // Each input is read once and multiplied by its ten weights, which the fully
        // unrolled loops hold as immediates; the sums start at the rounding offset.
        // Exact integer sums, so the order does not matter.
        // Tuned for the 386 or 486, the compiler would turn each product by a
        // constant into a chain of shifts and adds; there the weights are read
        // through a pointer it cannot see through, which keeps one multiply each.
        // Inputs 2 and 7 reach every other output as one of two weighted sums (up to
        // sign), and outputs 2 and 7 weigh all inputs by two magnitudes only: see
        // CoreShape.
#if defined(__tune_i386__) || defined(__tune_i486__)
        const Fix32* weights = core_weights_address;
#else
        const Fix32* weights = core_weights;
#endif
        const Fix32 first = weights[20 + core_shape.first_index] * u[2] + weights[70 + core_shape.first_index] * u[7];
        const Fix32 second = weights[20 + core_shape.second_index] * u[2] + weights[70 + core_shape.second_index] * u[7];
        Fix32 sum_a = 0;
        Fix32 sum_b = 0;
#pragma GCC unroll 10
        for (int i = 0; i < 10; ++i) {
            sum_a += core_shape.sign_a[i] * u[i];
            sum_b += core_shape.sign_b[i] * u[i];
        }
        Fix32 acc[10];
#pragma GCC unroll 10
        for (int k = 0; k < 10; ++k) {
            const int use = core_shape.use[k];
            acc[k] = 16384 + (use == 1 ? first : use == -1 ? -first : use == 2 ? second : use == -2 ? -second : 0);
        }
        acc[2] += weights[core_shape.a_index] * sum_a + weights[core_shape.b_index] * sum_b;
        acc[7] += weights[core_shape.a7_index] * sum_a + weights[core_shape.b7_index] * sum_b;
#pragma GCC unroll 10
        for (int i = 0; i < 10; ++i) {
            if (i == 2 || i == 7) continue;
            const Fix32 x = u[i];
#pragma GCC unroll 10
            for (int k = 0; k < 10; ++k) {
                if (k != 2 && k != 7) acc[k] += weights[10 * i + k] * x;
            }
        }
#pragma GCC unroll 10
        for (int k = 0; k < 10; ++k) out[g + k] = static_cast<Fix16>(acc[k] >> 15);  // (2 acc + 32768) >> 16
        if constexpr (checked_build) {
            for (int k = 0; k < 10; ++k) {
                QUELLMARK_CHECK_SHORTCUT("DCT-IV core", out[g + k], reference::core_output(u, k));
            }
        }
    }
}

// A rotation table as three products per pair instead of four. Position n of a block's
// first half p and second half q gives output n (front) and output L - 1 - n (back):
//   even n, weights (c, -s) and (s, c): t = c (p + q), front = t - (c + s) q, back = t + (s - c) p;
//   odd n, weights (c, s) and (s, -c):  t = s (p + q), front = t + (c - s) p, back = t - (c + s) q.
// Exact regroupings of c p -+ s q and s p +- c q, so the rounding sees the same sums; within
// the plain limit t and each product fit 32 bits (dct_iv_bounds.h). shared is the weight
// of p + q; front and back weigh the input named above.
template <int L>
struct RotationWeights {
    Fix32 shared[L / 2], front[L / 2], back[L / 2];
};

template <int L>
constexpr RotationWeights<L> make_rotation_weights() {
    const Fix16* table = rotation_table<L>();
    RotationWeights<L> w{};
    for (int n = 0; n < L / 2; ++n) {
        const Fix32 c = table[2 * n];
        const Fix32 s = table[2 * n + 1];
        const bool even = n % 2 == 0;
        w.shared[n] = even ? c : s;
        w.front[n] = even ? -(c + s) : c - s;
        w.back[n] = even ? s - c : -(c + s);
    }
    return w;
}

template <int L>
inline constexpr RotationWeights<L> rotation_weights = make_rotation_weights<L>();

// The two rotated values of position n (of parity Odd) of a stage of length L, from p and
// q within the plain limit, as (sum + 16384) >> 15 of the three products.
template <int L, bool Odd>
[[gnu::always_inline]] inline void rotate(int n, Fix32 p, Fix32 q, Fix32& front, Fix32& back) {
    const RotationWeights<L>& w = rotation_weights<L>;
    const Fix32 t = w.shared[n] * (p + q) + 16384;
    if constexpr (Odd) {
        front = (t + w.front[n] * p) >> 15;
        back = (t + w.back[n] * q) >> 15;
    } else {
        front = (t + w.front[n] * q) >> 15;
        back = (t + w.back[n] * p) >> 15;
    }
}

// The checked build's comparison of the two rotated values of position n of a stage of
// length L with the operators' (within the plain bounds every value here fits 16 bits).
template <int L>
[[maybe_unused]] void check_rotated(int n, Fix32 p, Fix32 q, Fix32 front, Fix32 back) {
    const Fix16* table = rotation_table<L>();
    const Fix16 c = table[2 * n];
    const Fix16 s = table[2 * n + 1];
    const Fix16 p16 = static_cast<Fix16>(p);
    const Fix16 q16 = static_cast<Fix16>(q);
    const bool even = n % 2 == 0;
    QUELLMARK_CHECK_SHORTCUT("DCT-IV rotation", front, reference::rotated(c, p16, even ? negate(s) : s, q16));
    QUELLMARK_CHECK_SHORTCUT("DCT-IV rotation", back, reference::rotated(s, p16, even ? c : negate(c), q16));
}

// Position n (of parity Odd) of one stage on its own: the pair is read once and both
// outputs are stored, the back one reversed.
template <int L, bool Odd>
[[gnu::always_inline]] inline void rotate_one_stage_at(const Fix16* __restrict in, Fix16* __restrict out, int n) {
    constexpr int H = L / 2;
    const Fix32 p = in[n];
    const Fix32 q = in[H + n];
    Fix32 front;
    Fix32 back;
    rotate<L, Odd>(n, p, q, front, back);
    out[n] = static_cast<Fix16>(front);
    out[L - 1 - n] = static_cast<Fix16>(back);
    if constexpr (checked_build) check_rotated<L>(n, p, q, front, back);
}

// One stage on its own, where the paired stages cannot run plain.
template <int L>
void rotation_plain(const Fix16* __restrict in, Fix16* __restrict out) {
    static_assert(L % 4 == 0);
    for (int b = 0; b < 640; b += L) {
        for (int n = 0; n < L / 2; n += 2) {
            rotate_one_stage_at<L, false>(in + b, out + b, n);
            rotate_one_stage_at<L, true>(in + b, out + b, n + 1);
        }
    }
}

// Position n (of parity Odd) of two stages at once, of block length L and then 2L, in
// one block of the second stage: blocks A and B of the first. Position n of each
// first-stage pair feeds pairs n and 2H - 1 - n of the second (the latter of the other
// parity), so four inputs give four outputs with no store and reload between. Within
// the plain limits the first stage's values fit 16 bits and need no narrowing.
template <int L, bool Odd>
[[gnu::always_inline]] inline void rotate_two_stages_at(const Fix16* __restrict block, Fix16* __restrict o, int n) {
    constexpr int H = L / 2;
    const Fix32 pa = block[n];
    const Fix32 qa = block[H + n];
    const Fix32 pb = block[2 * H + n];
    const Fix32 qb = block[3 * H + n];
    Fix32 a_front, a_back, b_front, b_back;
    rotate<L, Odd>(n, pa, qa, a_front, a_back);
    rotate<L, Odd>(n, pb, qb, b_front, b_back);
    const int m = 2 * H - 1 - n;
    Fix32 front_front, front_back, back_front, back_back;
    rotate<2 * L, Odd>(n, a_front, b_front, front_front, front_back);
    rotate<2 * L, !Odd>(m, a_back, b_back, back_front, back_back);
    o[n] = static_cast<Fix16>(front_front);
    o[4 * H - 1 - n] = static_cast<Fix16>(front_back);
    o[m] = static_cast<Fix16>(back_front);
    o[2 * H + n] = static_cast<Fix16>(back_back);
    if constexpr (checked_build) {
        check_rotated<L>(n, pa, qa, a_front, a_back);
        check_rotated<L>(n, pb, qb, b_front, b_back);
        check_rotated<2 * L>(n, a_front, b_front, front_front, front_back);
        check_rotated<2 * L>(m, a_back, b_back, back_front, back_back);
    }
}

// Two rotation stages at once, of block length L and then 2L, a pair of positions per
// step (so that their parities are constants). Only when neither stage can saturate;
// otherwise the stages run one by one through scratch. Returns a bound on the output
// magnitudes, as rotation_stage does.
template <int L>
int rotation_stage_pair(const Fix16* __restrict in, Fix16* __restrict out, Fix16* __restrict scratch, int input_bound) {
    static_assert(L % 4 == 0);
    if (input_bound > ROTATION_PLAIN_LIMIT) input_bound = magnitude_bound(in, ROTATION_PLAIN_LIMIT);
    if (input_bound > ROTATION_PLAIN_LIMIT || rotated_bound(input_bound) > ROTATION_PLAIN_LIMIT) {
        return rotation_stage<2 * L>(scratch, out, rotation_stage<L>(in, scratch, input_bound));
    }
    for (int b = 0; b < 640; b += 2 * L) {
        // Both first-stage blocks from one pointer, so that one register reaches both.
        const Fix16* block = in + b;
        Fix16* o = out + b;
        for (int n = 0; n < L / 2; n += 2) {
            rotate_two_stages_at<L, false>(block, o, n);
            rotate_two_stages_at<L, true>(block, o, n + 1);
        }
    }
    return rotated_bound(rotated_bound(input_bound));
}

void rotations(Fix16* __restrict in, Fix16* __restrict c, Fix16* __restrict scratch, int input_bound) {
    int bound = rotation_stage_pair<20>(in, scratch, c, input_bound);
    bound = rotation_stage_pair<80>(scratch, in, c, bound);
    rotation_stage_pair<320>(in, c, scratch, bound);
}

}  // namespace

}  // namespace QUELLMARK_BUILD
