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

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "encoder/encoder.h"
#include "encoder/magnitude.h"
#include "encoder/tables.h"
#include "fixedpoint/shortcut_check.h"

namespace QUELLMARK_BUILD {

namespace {

// Halved sums of even-odd pairs to the front of each block, halved differences to
// the back in reverse order. Cannot saturate: the sum of two Fix16 fits 32 bits and
// its half fits Fix16, so plain arithmetic gives the operators' values.
static_assert(std::endian::native == std::endian::little);

#ifdef __SSE2__
// The SSE2 builds work on eight values per register. Every build uses the same code
// whatever its tuning (left to itself, the compiler vectorizes these loops for some
// processors and not for others).

// Eight 16-bit values in reverse order.
inline __m128i reverse8(__m128i x) {
    x = _mm_shufflelo_epi16(x, 0x1B);
    x = _mm_shufflehi_epi16(x, 0x1B);
    return _mm_shuffle_epi32(x, 0x4E);
}

inline __m128i load8(const Fix16* values) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(values)); }
inline void store8(Fix16* values, __m128i x) { _mm_storeu_si128(reinterpret_cast<__m128i*>(values), x); }

// The last T = 2 or 4 values of a short block (or 8, their pairs): loaded into, and stored
// from, the low lanes of a register (never past the block), and reversed there.
template <int T>
inline __m128i load_low(const Fix16* values) {
    static_assert(T == 2 || T == 4 || T == 8);
    if constexpr (T == 8) {
        return load8(values);
    } else if constexpr (T == 4) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(values));
    } else {
        std::int32_t word;
        std::memcpy(&word, values, sizeof word);
        return _mm_cvtsi32_si128(word);
    }
}

template <int T>
inline void store_low(Fix16* values, __m128i x) {
    if constexpr (T == 4) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(values), x);
    } else {
        const std::int32_t word = _mm_cvtsi128_si32(x);
        std::memcpy(values, &word, sizeof word);
    }
}

template <int T>
inline __m128i reverse_low(__m128i x) {
    return T == 4 ? _mm_shufflelo_epi16(x, 0x1B) : _mm_shufflelo_epi16(x, 0xE1);
}
#endif

// The first stage may also scale its inputs by the frame's normalization shift (a left
// shift by shift, or a right shift by -shift), which its caller knows cannot saturate.
template <int L>
void butterfly_stage(const Fix16* __restrict in, Fix16* __restrict out, [[maybe_unused]] Fix16 shift = 0) {
    constexpr int H = L / 2;
    for (int b = 0; b < 640; b += L) {
        int k = 0;
#ifdef __SSE2__
        const __m128i left = _mm_cvtsi32_si128(shift > 0 ? shift : 0);
        const __m128i right = _mm_cvtsi32_si128(shift < 0 ? -shift : 0);
        // Eight pairs at a time: each pair is one 32-bit lane, even value in the low half.
        for (; k + 8 <= H; k += 8) {
            const __m128i pairs0 = load8(in + b + 2 * k);
            const __m128i pairs1 = load8(in + b + 2 * k + 8);
            __m128i a0 = _mm_srai_epi32(_mm_slli_epi32(pairs0, 16), 16);
            __m128i d0 = _mm_srai_epi32(pairs0, 16);
            __m128i a1 = _mm_srai_epi32(_mm_slli_epi32(pairs1, 16), 16);
            __m128i d1 = _mm_srai_epi32(pairs1, 16);
            if (L == 640) {
                a0 = _mm_sra_epi32(_mm_sll_epi32(a0, left), right);
                d0 = _mm_sra_epi32(_mm_sll_epi32(d0, left), right);
                a1 = _mm_sra_epi32(_mm_sll_epi32(a1, left), right);
                d1 = _mm_sra_epi32(_mm_sll_epi32(d1, left), right);
            }
            const __m128i sums = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(a0, d0), 1),
                                                 _mm_srai_epi32(_mm_add_epi32(a1, d1), 1));
            const __m128i differences = _mm_packs_epi32(_mm_srai_epi32(_mm_sub_epi32(a0, d0), 1),
                                                        _mm_srai_epi32(_mm_sub_epi32(a1, d1), 1));
            store8(out + b + k, sums);
            store8(out + b + L - 8 - k, reverse8(differences));
        }
        // Blocks of 20 and 40 end in 2 and 4 pairs: the same in the low lanes.
        constexpr int TAIL = H % 8;
        if constexpr (TAIL == 2 || TAIL == 4) {
            const __m128i pairs = load_low<2 * TAIL>(in + b + 2 * k);
            __m128i a = _mm_srai_epi32(_mm_slli_epi32(pairs, 16), 16);
            __m128i d = _mm_srai_epi32(pairs, 16);
            const __m128i sums = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(a, d), 1), a);
            const __m128i differences = _mm_packs_epi32(_mm_srai_epi32(_mm_sub_epi32(a, d), 1), a);
            store_low<TAIL>(out + b + k, sums);
            store_low<TAIL>(out + b + L - TAIL - k, reverse_low<TAIL>(differences));
            k += TAIL;
        }
#endif
        // Without a vector unit (and for the vector builds' last few pairs), the
        // differences go straight to their reversed places. The scaled first stage has
        // no such pairs.
        static_assert(L != 640 || H % 8 == 0);
        for (; k < H; ++k) {
            const Fix32 a = in[b + 2 * k];
            const Fix32 d = in[b + 2 * k + 1];
            out[b + k] = static_cast<Fix16>((a + d) >> 1);
            out[b + L - 1 - k] = static_cast<Fix16>((a - d) >> 1);
        }
        for (k = 0; checked_build && k < H; ++k) {
            // The first stage's inputs as the normalization operator scales them.
            [[maybe_unused]] const Fix16 a = L == 640 ? shl(in[b + 2 * k], shift) : in[b + 2 * k];
            [[maybe_unused]] const Fix16 d = L == 640 ? shl(in[b + 2 * k + 1], shift) : in[b + 2 * k + 1];
            QUELLMARK_CHECK_SHORTCUT("DCT-IV butterfly", out[b + k], extract_l(L_shr(L_add(a, d), 1)));
            QUELLMARK_CHECK_SHORTCUT("DCT-IV butterfly", out[b + L - 1 - k], extract_l(L_shr(L_sub(a, d), 1)));
        }
    }
}

#ifndef __SSE2__
// Two butterfly stages at once, of block length L and then L / 2, for the builds without
// a vector unit: four inputs in registers give four outputs, with no store and reload
// of the stage between. The first stage sends the halved sums s0, s1 of the pairs
// (x0, x1), (x2, x3) to positions 2m, 2m + 1 of its block and the halved differences
// d0, d1 to positions L - 1 - 2m, L - 2 - 2m; the second stage takes (s0, s1) as pair m
// of the front half and (d1, d0) as pair L / 4 - 1 - m of the back half.
// Scaled, the inputs are first multiplied by scale and shifted right by right (the
// frame's normalization shift, which the caller knows cannot saturate).
// The four outputs of two butterfly stages on four inputs, by the saturating operators,
// in the order the paired stage stores them (for the checked build).
struct FourValues {
    Fix16 value[4];
};
inline FourValues operator_butterflies(Fix16 x0, Fix16 x1, Fix16 x2, Fix16 x3) {
    const Fix16 s0 = extract_l(L_shr(L_add(x0, x1), 1));
    const Fix16 s1 = extract_l(L_shr(L_add(x2, x3), 1));
    const Fix16 d0 = extract_l(L_shr(L_sub(x0, x1), 1));
    const Fix16 d1 = extract_l(L_shr(L_sub(x2, x3), 1));
    return {{extract_l(L_shr(L_add(s0, s1), 1)), extract_l(L_shr(L_sub(s0, s1), 1)),
             extract_l(L_shr(L_add(d1, d0), 1)), extract_l(L_shr(L_sub(d1, d0), 1))}};
}

// An input shifted right by the normalization shift, by the operator (for the checked build).
[[maybe_unused]] inline Fix16 scaled_input(Fix16 x, int right) { return shr(x, static_cast<Fix16>(right)); }

template <int L, bool Scaled>
void butterfly_stage_pair(const Fix16* __restrict in, Fix16* __restrict out, [[maybe_unused]] Fix32 scale = 1,
                          [[maybe_unused]] int right = 0) {
    constexpr int H = L / 2;
    constexpr int Q = L / 4;
    static_assert(L % 4 == 0);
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
                        const FourValues expected =
                            operator_butterflies(static_cast<Fix16>(x0 * scale), static_cast<Fix16>(x1 * scale),
                                                 static_cast<Fix16>(x2 * scale), static_cast<Fix16>(x3 * scale));
                        QUELLMARK_CHECK_SHORTCUT("DCT-IV butterflies", out[b + m], expected.value[0]);
                        QUELLMARK_CHECK_SHORTCUT("DCT-IV butterflies", out[b + H - 1 - m], expected.value[1]);
                        QUELLMARK_CHECK_SHORTCUT("DCT-IV butterflies", out[b + H + Q - 1 - m], expected.value[2]);
                        QUELLMARK_CHECK_SHORTCUT("DCT-IV butterflies", out[b + L - Q + m], expected.value[3]);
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
            // All four outputs, each its own operator chain; the scaled inputs from the
            // stored ones, so that the shift is checked too. Only the checked build
            // computes them: the operators would set the saturation flag.
            if constexpr (checked_build) {
                const FourValues expected =
                    operator_butterflies(scaled_input(in[b + 4 * m], right), scaled_input(in[b + 4 * m + 1], right),
                                         scaled_input(in[b + 4 * m + 2], right), scaled_input(in[b + 4 * m + 3], right));
                QUELLMARK_CHECK_SHORTCUT("DCT-IV butterflies", out[b + m], expected.value[0]);
                QUELLMARK_CHECK_SHORTCUT("DCT-IV butterflies", out[b + H - 1 - m], expected.value[1]);
                QUELLMARK_CHECK_SHORTCUT("DCT-IV butterflies", out[b + H + Q - 1 - m], expected.value[2]);
                QUELLMARK_CHECK_SHORTCUT("DCT-IV butterflies", out[b + L - Q + m], expected.value[3]);
            }
        }
    }
}
#endif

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
// Rotation outputs within the plain limit fit 16 bits as they are.
static_assert(plain_limit(ROTATION_WEIGHT_LIMIT) <= 32767);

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

// A bound on the magnitudes of 640 values, good enough to compare with limit: the power
// of two, or the exact largest magnitude where the power of two alone cannot decide. The
// vector builds always scan exactly: there the scan is as cheap, and its tighter bound
// spares later stages more scans.
Fix32 magnitude_bound(const Fix16* values, Fix32 limit) {
#ifdef __SSE2__
    (void)limit;
    __m128i highest = _mm_setzero_si128();
    __m128i lowest = _mm_setzero_si128();
    for (int i = 0; i < 640; i += 8) {
        const __m128i x = load8(values + i);
        highest = _mm_max_epi16(highest, x);
        lowest = _mm_min_epi16(lowest, x);
    }
    // Largest and smallest lane: fold the halves, then the quarters, then the pairs.
    highest = _mm_max_epi16(highest, _mm_shuffle_epi32(highest, 0x4E));
    highest = _mm_max_epi16(highest, _mm_shuffle_epi32(highest, 0xB1));
    highest = _mm_max_epi16(highest, _mm_shufflelo_epi16(highest, 0xB1));
    lowest = _mm_min_epi16(lowest, _mm_shuffle_epi32(lowest, 0x4E));
    lowest = _mm_min_epi16(lowest, _mm_shuffle_epi32(lowest, 0xB1));
    lowest = _mm_min_epi16(lowest, _mm_shufflelo_epi16(lowest, 0xB1));
    const Fix32 high = static_cast<Fix16>(_mm_cvtsi128_si32(highest));
    const Fix32 low = static_cast<Fix16>(_mm_cvtsi128_si32(lowest));
    return -low > high ? -low : high;
#else
    const Fix32 bound = power_of_two_bound(values);
    return bound > limit && bound / 2 <= limit ? largest_magnitude(values, 640) : bound;
#endif
}

// The weight limits bound what the tables really hold: the largest sum of magnitudes
// over one output's core weights, and the largest |c| + |s| of a rotation pair.
constexpr int largest_core_weight_sum() {
    int largest = 0;
    for (int k = 0; k < 10; ++k) {
        int sum = 0;
        for (int i = 0; i < 10; ++i) sum += core_matrix[10 * i + k] < 0 ? -core_matrix[10 * i + k] : core_matrix[10 * i + k];
        largest = sum > largest ? sum : largest;
    }
    return largest;
}
static_assert(largest_core_weight_sum() <= CORE_WEIGHT_LIMIT);

template <int L>
constexpr int largest_rotation_weight_sum(const Fix16 (&table)[L]) {
    int largest = 0;
    for (int j = 0; j < L; j += 2) {
        const int sum = (table[j] < 0 ? -table[j] : table[j]) + (table[j + 1] < 0 ? -table[j + 1] : table[j + 1]);
        largest = sum > largest ? sum : largest;
    }
    return largest;
}
static_assert(largest_rotation_weight_sum(rotation_20) <= ROTATION_WEIGHT_LIMIT &&
              largest_rotation_weight_sum(rotation_40) <= ROTATION_WEIGHT_LIMIT &&
              largest_rotation_weight_sum(rotation_80) <= ROTATION_WEIGHT_LIMIT &&
              largest_rotation_weight_sum(rotation_160) <= ROTATION_WEIGHT_LIMIT &&
              largest_rotation_weight_sum(rotation_320) <= ROTATION_WEIGHT_LIMIT &&
              largest_rotation_weight_sum(rotation_640) <= ROTATION_WEIGHT_LIMIT);

#ifdef __SSE2__
// The core weights for 16-bit multiply-adds: output k of a group is the sum over input
// pairs (2j, 2j + 1) of M[2j][k] u[2j] + M[2j + 1][k] u[2j + 1]. For each pair j and each
// four outputs 4c .. 4c + 3 (8 and 9 padded with zero weights to four), the register
// holds the weight pairs of those outputs, to multiply a register holding the input
// pair four times.
struct CorePairWeights {
    alignas(16) Fix16 lane[5][3][8];
};

constexpr CorePairWeights make_core_pair_weights() {
    CorePairWeights w{};
    for (int j = 0; j < 5; ++j) {
        for (int k = 0; k < 10; ++k) {
            w.lane[j][k / 4][2 * (k % 4)] = core_matrix[10 * (2 * j) + k];
            w.lane[j][k / 4][2 * (k % 4) + 1] = core_matrix[10 * (2 * j + 1) + k];
        }
    }
    return w;
}

inline constexpr CorePairWeights core_pair_weights = make_core_pair_weights();
#endif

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

#ifndef __SSE2__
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
static_assert(10LL * plain_limit(CORE_WEIGHT_LIMIT) <= 2147483647);
#endif

// A bound on the magnitudes the core writes, given a bound on what it reads: each output
// is (sum + 16384) >> 15 with |sum| <= CORE_WEIGHT_LIMIT * input_bound.
constexpr int core_output_bound(int input_bound) { return (CORE_WEIGHT_LIMIT * input_bound + 16384) >> 15; }

// The bound holds for every output of the table: inputs of magnitude b with the signs of
// the output's weights give its largest value of either sign. Checked up to the plain limit.
constexpr bool core_output_bound_holds() {
    for (const int b : {1, 2, 3, 100, 1000, 4096, 8192, 12345, plain_limit(CORE_WEIGHT_LIMIT)}) {
        for (int k = 0; k < 10; ++k) {
            int largest = 0;
            for (int i = 0; i < 10; ++i) largest += magnitude_of(core_matrix[10 * i + k]) * b;
            if (((largest + 16384) >> 15) > core_output_bound(b) || -((-largest + 16384) >> 15) > core_output_bound(b)) {
                return false;
            }
        }
    }
    return true;
}
static_assert(core_output_bound_holds());

// The plain core, for inputs within the plain limit: out of line, so that its loop has
// the registers to itself.
[[gnu::noinline]] void core_plain(const Fix16* __restrict in, Fix16* __restrict out) {
    for (int g = 0; g < 640; g += 10) {
        const Fix16* u = in + g;
#ifdef __SSE2__
        // Sums start at the rounding offset; exact integer sums, in any order.
        const __m128i* w = reinterpret_cast<const __m128i*>(core_pair_weights.lane);
        __m128i acc0 = _mm_set1_epi32(16384);
        __m128i acc1 = acc0;
        __m128i acc2 = acc0;
#pragma GCC unroll 5
        for (int j = 0; j < 5; ++j) {
            std::int32_t pair;
            std::memcpy(&pair, u + 2 * j, sizeof pair);
            const __m128i inputs = _mm_set1_epi32(pair);
            acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(inputs, _mm_load_si128(w + 3 * j)));
            acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(inputs, _mm_load_si128(w + 3 * j + 1)));
            acc2 = _mm_add_epi32(acc2, _mm_madd_epi16(inputs, _mm_load_si128(w + 3 * j + 2)));
        }
        // (2 acc + 32768) >> 16, which fits 16 bits below the plain limit.
        store8(out + g, _mm_packs_epi32(_mm_srai_epi32(acc0, 15), _mm_srai_epi32(acc1, 15)));
        const std::int32_t last_two = _mm_cvtsi128_si32(_mm_packs_epi32(_mm_srai_epi32(acc2, 15), acc2));
        std::memcpy(out + g + 8, &last_two, sizeof last_two);
#else
        // Without a vector unit: each input is read once and multiplied by its ten
        // weights, which the fully unrolled loops hold as immediates; the sums start
        // at the rounding offset. Exact integer sums, so the order does not matter.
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
#endif
        for (int k = 0; k < 10; ++k) {
            QUELLMARK_CHECK_SHORTCUT("DCT-IV core", out[g + k], [&] {
                Fix32 exact = L_mult(core_matrix[k], u[0]);
                for (int i = 1; i < 10; ++i) exact = L_mac(exact, core_matrix[10 * i + k], u[i]);
                return round(exact);
            }());
        }
    }
}

// Returns a bound on the output magnitudes (32768 when the outputs may have saturated).
int core_stage(const Fix16* __restrict in, Fix16* __restrict out) {
    const Fix32 input_bound = magnitude_bound(in, plain_limit(CORE_WEIGHT_LIMIT));
    if (input_bound <= plain_limit(CORE_WEIGHT_LIMIT)) {
        core_plain(in, out);
        return core_output_bound(input_bound);
    }
    for (int g = 0; g < 640; g += 10) {
        const Fix16* u = in + g;
        for (int k = 0; k < 10; ++k) {
            Fix32 acc = L_mult(core_matrix[k], u[0]);
            for (int i = 1; i < 10; ++i) acc = L_mac(acc, core_matrix[10 * i + k], u[i]);
            out[g + k] = round(acc);
        }
    }
    return 32768;
}

// A rotation table of L entries read as weights per position n of a block's first half
// (H = L / 2 positions): output n is front_p[n] p[n] + front_q[n] q[n], output L - 1 - n
// is back_p[n] p[n] + back_q[n] q[n]. Even positions rotate with (c, s) as (c, -s) and
// (s, c), odd positions as (c, s) and (s, -c). No table entry is -32768, so the
// negations are exact and no product saturates.
// The vector builds keep 16-bit weights, which vectorize as 16-bit products; builds without
// a vector unit widen them to 32 bits, so that a multiply can read its weight from memory.
#ifdef __SSE2__
using RotationWeight = Fix16;
#else
using RotationWeight = Fix32;
#endif

template <int H>
struct RotationWeights {
    RotationWeight front_p[H], front_q[H], back_p[H], back_q[H];
#ifdef __SSE2__
    // The same weights as (p, q) pairs per position, for 16-bit multiply-adds of
    // registers that interleave p and q.
    alignas(16) Fix16 front_pairs[2 * H];
    alignas(16) Fix16 back_pairs[2 * H];
#endif
};

template <int H>
constexpr RotationWeights<H> make_rotation_weights(const Fix16 (&table)[2 * H]) {
    RotationWeights<H> w{};
    for (int n = 0; n < H; ++n) {
        const Fix16 c = table[2 * n];
        const Fix16 s = table[2 * n + 1];
        const bool even = n % 2 == 0;
        w.front_p[n] = c;
        w.front_q[n] = static_cast<RotationWeight>(even ? -s : s);
        w.back_p[n] = s;
        w.back_q[n] = static_cast<RotationWeight>(even ? c : -c);
#ifdef __SSE2__
        w.front_pairs[2 * n] = static_cast<Fix16>(w.front_p[n]);
        w.front_pairs[2 * n + 1] = static_cast<Fix16>(w.front_q[n]);
        w.back_pairs[2 * n] = static_cast<Fix16>(w.back_p[n]);
        w.back_pairs[2 * n + 1] = static_cast<Fix16>(w.back_q[n]);
#endif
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
    if (input_bound > plain_limit(ROTATION_WEIGHT_LIMIT)) {
        input_bound = magnitude_bound(in, plain_limit(ROTATION_WEIGHT_LIMIT));
    }
    if (input_bound <= plain_limit(ROTATION_WEIGHT_LIMIT)) {
        for (int b = 0; b < 640; b += L) {
            const Fix16* p = in + b;
            const Fix16* q = in + b + H;
            int n = 0;
#ifdef __SSE2__
            // Eight positions at a time: p and q interleaved into pairs, each pair
            // multiplied by its weight pair and summed in one step; the back outputs
            // are reversed in the register.
            const __m128i rounding = _mm_set1_epi32(16384);
            for (; n + 8 <= H; n += 8) {
                const __m128i pn = load8(p + n);
                const __m128i qn = load8(q + n);
                const __m128i low = _mm_unpacklo_epi16(pn, qn);
                const __m128i high = _mm_unpackhi_epi16(pn, qn);
                const __m128i* front = reinterpret_cast<const __m128i*>(w.front_pairs + 2 * n);
                const __m128i* back = reinterpret_cast<const __m128i*>(w.back_pairs + 2 * n);
                const __m128i front_low = _mm_add_epi32(_mm_madd_epi16(low, _mm_load_si128(front)), rounding);
                const __m128i front_high = _mm_add_epi32(_mm_madd_epi16(high, _mm_load_si128(front + 1)), rounding);
                const __m128i back_low = _mm_add_epi32(_mm_madd_epi16(low, _mm_load_si128(back)), rounding);
                const __m128i back_high = _mm_add_epi32(_mm_madd_epi16(high, _mm_load_si128(back + 1)), rounding);
                store8(out + b + n, _mm_packs_epi32(_mm_srai_epi32(front_low, 15), _mm_srai_epi32(front_high, 15)));
                store8(out + b + L - 8 - n,
                       reverse8(_mm_packs_epi32(_mm_srai_epi32(back_low, 15), _mm_srai_epi32(back_high, 15))));
            }
            // Half-blocks of 10 and 20 end in 2 and 4 positions: the same in the low lanes.
            constexpr int TAIL = H % 8;
            if constexpr (TAIL == 2 || TAIL == 4) {
                const __m128i low = _mm_unpacklo_epi16(load_low<TAIL>(p + n), load_low<TAIL>(q + n));
                const __m128i front = _mm_add_epi32(_mm_madd_epi16(low, load_low<2 * TAIL>(w.front_pairs + 2 * n)), rounding);
                const __m128i back = _mm_add_epi32(_mm_madd_epi16(low, load_low<2 * TAIL>(w.back_pairs + 2 * n)), rounding);
                store_low<TAIL>(out + b + n, _mm_packs_epi32(_mm_srai_epi32(front, 15), front));
                store_low<TAIL>(out + b + L - TAIL - n,
                                reverse_low<TAIL>(_mm_packs_epi32(_mm_srai_epi32(back, 15), back)));
                n += TAIL;
            }
#endif
            // Without a vector unit (and for the vector builds' last few positions) each
            // pair is read once and both outputs are stored in place, the back one reversed.
#pragma GCC unroll 2
            for (; n < H; ++n) {
                const Fix32 pn = p[n];
                const Fix32 qn = q[n];
                out[b + n] = static_cast<Fix16>((w.front_p[n] * pn + w.front_q[n] * qn + 16384) >> 15);
                out[b + L - 1 - n] = static_cast<Fix16>((w.back_p[n] * pn + w.back_q[n] * qn + 16384) >> 15);
            }
            for (int m = 0; m < H; ++m) {
                QUELLMARK_CHECK_SHORTCUT("DCT-IV rotation", out[b + m],
                                         round(L_add(L_mult(static_cast<Fix16>(w.front_p[m]), p[m]),
                                                     L_mult(static_cast<Fix16>(w.front_q[m]), q[m]))));
                QUELLMARK_CHECK_SHORTCUT("DCT-IV rotation", out[b + L - 1 - m],
                                         round(L_add(L_mult(static_cast<Fix16>(w.back_p[m]), p[m]),
                                                     L_mult(static_cast<Fix16>(w.back_q[m]), q[m]))));
            }
        }
        return rotated_bound(input_bound);
    }
    for (int b = 0; b < 640; b += L) {
        const Fix16* p = in + b;
        const Fix16* q = in + b + H;
        for (int n = 0; n < H; ++n) {
            const Fix16 front_p = static_cast<Fix16>(w.front_p[n]);
            const Fix16 front_q = static_cast<Fix16>(w.front_q[n]);
            const Fix16 back_p = static_cast<Fix16>(w.back_p[n]);
            const Fix16 back_q = static_cast<Fix16>(w.back_q[n]);
            out[b + n] = round(L_add(L_mult(front_p, p[n]), L_mult(front_q, q[n])));
            out[b + L - 1 - n] = round(L_add(L_mult(back_p, p[n]), L_mult(back_q, q[n])));
        }
    }
    return 32768;  // saturated outputs: no useful bound
}

#ifndef __SSE2__
// One rotated value by the saturating operators, for the checked build: the plain
// values here are 16-bit by the bounds checked before the loops.
[[maybe_unused]] Fix16 rotated_saturating(Fix32 c, Fix32 p, Fix32 s, Fix32 q) {
    return round(L_add(L_mult(static_cast<Fix16>(c), static_cast<Fix16>(p)),
                       L_mult(static_cast<Fix16>(s), static_cast<Fix16>(q))));
}

// Two rotation stages at once, of half-length H and then 2H, for the builds without a
// vector unit: a block of the second stage is two blocks A and B of the first, and
// position n of each first-stage pair feeds pairs n and 2H - 1 - n of the second, so
// four inputs give four outputs with no store and reload between. Only when neither
// stage can saturate; otherwise the stages run one by one through scratch. Returns a
// bound on the output magnitudes, as rotation_stage does.
template <int H>
int rotation_stage_pair(const Fix16* __restrict in, Fix16* __restrict out, Fix16* __restrict scratch,
                        const RotationWeights<H>& w1, const RotationWeights<2 * H>& w2, int input_bound) {
    if (input_bound > plain_limit(ROTATION_WEIGHT_LIMIT)) {
        input_bound = magnitude_bound(in, plain_limit(ROTATION_WEIGHT_LIMIT));
    }
    if (input_bound > plain_limit(ROTATION_WEIGHT_LIMIT) ||
        rotated_bound(input_bound) > plain_limit(ROTATION_WEIGHT_LIMIT)) {
        return rotation_stage(scratch, out, w2, rotation_stage(in, scratch, w1, input_bound));
    }
    for (int b = 0; b < 640; b += 4 * H) {
        // Both first-stage blocks from one pointer, so that one register reaches both.
        const Fix16* block = in + b;
        Fix16* o = out + b;
        // The front and the back outputs of the first stage in two passes, each with
        // few enough values alive to stay in the eight registers. Within the plain
        // limit (checked above) they fit 16 bits and need no narrowing.
        for (int n = 0; n < H; ++n) {
            const Fix32 pa = block[n];
            const Fix32 qa = block[H + n];
            const Fix32 pb = block[2 * H + n];
            const Fix32 qb = block[3 * H + n];
            const Fix32 a_front = (w1.front_p[n] * pa + w1.front_q[n] * qa + 16384) >> 15;
            const Fix32 b_front = (w1.front_p[n] * pb + w1.front_q[n] * qb + 16384) >> 15;
            o[n] = static_cast<Fix16>((w2.front_p[n] * a_front + w2.front_q[n] * b_front + 16384) >> 15);
            o[4 * H - 1 - n] = static_cast<Fix16>((w2.back_p[n] * a_front + w2.back_q[n] * b_front + 16384) >> 15);
            QUELLMARK_CHECK_SHORTCUT("DCT-IV rotation", a_front, rotated_saturating(w1.front_p[n], pa, w1.front_q[n], qa));
            QUELLMARK_CHECK_SHORTCUT("DCT-IV rotation", b_front, rotated_saturating(w1.front_p[n], pb, w1.front_q[n], qb));
            QUELLMARK_CHECK_SHORTCUT("DCT-IV rotation", o[n],
                                     rotated_saturating(w2.front_p[n], a_front, w2.front_q[n], b_front));
            QUELLMARK_CHECK_SHORTCUT("DCT-IV rotation", o[4 * H - 1 - n],
                                     rotated_saturating(w2.back_p[n], a_front, w2.back_q[n], b_front));
        }
        for (int n = 0; n < H; ++n) {
            const Fix32 pa = block[n];
            const Fix32 qa = block[H + n];
            const Fix32 pb = block[2 * H + n];
            const Fix32 qb = block[3 * H + n];
            const Fix32 a_back = (w1.back_p[n] * pa + w1.back_q[n] * qa + 16384) >> 15;
            const Fix32 b_back = (w1.back_p[n] * pb + w1.back_q[n] * qb + 16384) >> 15;
            const int m = 2 * H - 1 - n;
            o[m] = static_cast<Fix16>((w2.front_p[m] * a_back + w2.front_q[m] * b_back + 16384) >> 15);
            o[2 * H + n] = static_cast<Fix16>((w2.back_p[m] * a_back + w2.back_q[m] * b_back + 16384) >> 15);
            QUELLMARK_CHECK_SHORTCUT("DCT-IV rotation", a_back, rotated_saturating(w1.back_p[n], pa, w1.back_q[n], qa));
            QUELLMARK_CHECK_SHORTCUT("DCT-IV rotation", b_back, rotated_saturating(w1.back_p[n], pb, w1.back_q[n], qb));
            QUELLMARK_CHECK_SHORTCUT("DCT-IV rotation", o[m],
                                     rotated_saturating(w2.front_p[m], a_back, w2.front_q[m], b_back));
            QUELLMARK_CHECK_SHORTCUT("DCT-IV rotation", o[2 * H + n],
                                     rotated_saturating(w2.back_p[m], a_back, w2.back_q[m], b_back));
        }
    }
    return rotated_bound(rotated_bound(input_bound));
}
#endif

}  // namespace

void dct_iv_640(const Fix16 v[640], Fix16 c[640]) { dct_iv_640_scaled(v, 0, c); }

void dct_iv_640_scaled(const Fix16 v[640], Fix16 shift, Fix16 c[640]) {
    Fix16 work_a[640];
    Fix16 work_b[640];

#ifdef __SSE2__
    butterfly_stage<640>(v, work_a, shift);
    butterfly_stage<320>(work_a, work_b);
    butterfly_stage<160>(work_b, work_a);
    butterfly_stage<80>(work_a, work_b);
    butterfly_stage<40>(work_b, work_a);
    butterfly_stage<20>(work_a, work_b);
#else
    if (shift == 0) {
        butterfly_stage_pair<640, false>(v, work_b);
    } else {
        butterfly_stage_pair<640, true>(v, work_b, Fix32{1} << (shift > 0 ? shift : 0), shift < 0 ? -shift : 0);
    }
    butterfly_stage_pair<160, false>(work_b, work_a);
    butterfly_stage_pair<40, false>(work_a, work_b);
#endif

    // Each stage rescans its input only when the bound carried from the stage before
    // no longer rules saturation out.
    int bound = core_stage(work_b, work_a);
#ifdef __SSE2__
    bound = rotation_stage(work_a, work_b, rotation_weights_20, bound);
    bound = rotation_stage(work_b, work_a, rotation_weights_40, bound);
    bound = rotation_stage(work_a, work_b, rotation_weights_80, bound);
    bound = rotation_stage(work_b, work_a, rotation_weights_160, bound);
    bound = rotation_stage(work_a, work_b, rotation_weights_320, bound);
    rotation_stage(work_b, c, rotation_weights_640, bound);
#else
    bound = rotation_stage_pair(work_a, work_b, c, rotation_weights_20, rotation_weights_40, bound);
    bound = rotation_stage_pair(work_b, work_a, c, rotation_weights_80, rotation_weights_160, bound);
    rotation_stage_pair(work_a, c, work_b, rotation_weights_320, rotation_weights_640, bound);
#endif
}

}  // namespace QUELLMARK_BUILD
