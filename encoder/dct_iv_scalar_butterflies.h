// The scalar butterfly stages: the six stages two at a time, from the frame into the
// core's groups of ten. Part of the scalar kernel (dct_iv_scalar.h).
#pragma once

#include <bit>
#include <cstdint>

#include "encoder/operator_reference.h"
#include "fixedpoint/shortcut_check.h"

namespace QUELLMARK_BUILD {

namespace {

// The checked build's comparison of the four outputs of two butterfly stages on the
// inputs x[0..3] with the operators', from the stored inputs scaled by the operator (so
// that the scaling is checked too), in the order butterfly_stage_pair stores them. Inputs
// held as 32-bit values were checked as outputs of the stages before, so they fit 16 bits.
// Outputs that still hold back doublings of the normalization (see butterflies) are
// compared doubled that many times.
template <class In>
[[maybe_unused]] void check_butterfly_pair(const In* x, Fix16 shift, Fix32 first, Fix32 second, Fix32 third, Fix32 fourth,
                                           int held = 0) {
    const auto doubled = [held](Fix32 value) { return static_cast<Fix32>(static_cast<std::uint32_t>(value) << held); };
    first = doubled(first);
    second = doubled(second);
    third = doubled(third);
    fourth = doubled(fourth);
    const Fix16 x0 = reference::scaled(static_cast<Fix16>(x[0]), shift);
    const Fix16 x1 = reference::scaled(static_cast<Fix16>(x[1]), shift);
    const Fix16 x2 = reference::scaled(static_cast<Fix16>(x[2]), shift);
    const Fix16 x3 = reference::scaled(static_cast<Fix16>(x[3]), shift);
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
// the back half. The pairs come in three forms (see butterflies):
//  - held: values that hold back held >= Unhalved doublings of the frame's normalization;
//    the first Unhalved (0 to 2) of the two stages add and subtract without halving, and
//    the outputs hold back held - Unhalved;
//  - Scaled with right > 0 (the first pair only): each input shifted right by right (the
//    frame's normalization, which the caller knows cannot saturate), then halved;
//  - Scaled with right == 0 (the first pair only): the inputs scaled by scale, a left
//    shift beyond 6, in one shift per output.
// In and Out are the element types of the arrays read and written: 16 or 32 bits.
// (One function for all three: written as separate functions, or with the step below
// as a function of its own, GCC 12.2 (Debian 12.2) allocates the registers of the whole
// inlined transform differently, the rotation loops included.)
template <int L, bool Scaled, int Unhalved = 0, class In, class Out>
void butterfly_stage_pair(const In* __restrict in, Out* __restrict out, [[maybe_unused]] Fix32 scale = 1,
                          [[maybe_unused]] int right = 0, [[maybe_unused]] int held = 0) {
    static_assert(!Scaled || Unhalved == 0);
    constexpr int H = L / 2;
    constexpr int Q = L / 4;
    static_assert(L % 4 == 0);
    [[maybe_unused]] const Fix16 shift = static_cast<Fix16>(right > 0 ? -right : std::countr_zero(std::uint32_t(scale)));
    for (int b = 0; b < 640; b += L) {
        if constexpr (Scaled) {
            if (right == 0) {
                // A left shift makes every halving exact, so each output is a sum or
                // difference of the four inputs, scaled once and quartered:
                // ((x0 + x1 + x2 + x3) scale) >> 2 for the first, and so on: the sum times
                // scale / 4, one shift per output instead of two. The caller's bound keeps
                // each scaled input within 16 bits, so the sums fit 32.
                const auto quads = [&](auto finish) {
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
                        out[b + m] = static_cast<Out>(finish(s + t));
                        out[b + H - 1 - m] = static_cast<Out>(finish(s - t));
                        out[b + H + Q - 1 - m] = static_cast<Out>(finish(e + d));
                        out[b + L - Q + m] = static_cast<Out>(finish(e - d));
                        if constexpr (checked_build) {
                            check_butterfly_pair(in + b + 4 * m, shift, out[b + m], out[b + H - 1 - m],
                                                 out[b + H + Q - 1 - m], out[b + L - Q + m]);
                        }
                    }
                };
                const int doublings = std::countr_zero(std::uint32_t(scale)) - 2;
                quads([doublings](Fix32 sum) { return static_cast<Fix32>(static_cast<std::uint32_t>(sum) << doublings); });
                continue;
            }
        }
        // Step m reads the quad in + b + 4m and writes out[b + m] and out[b + L - Q + m]
        // from front = out + b + m, out[b + H - 1 - m] and out[b + H + Q - 1 - m] from
        // back = out + b + H - 1 - m.
        const auto step = [&](const In* quad, Out* front, Out* back) {
            Fix32 x0 = quad[0];
            Fix32 x1 = quad[1];
            Fix32 x2 = quad[2];
            Fix32 x3 = quad[3];
            if constexpr (Scaled) {
                x0 >>= right;
                x1 >>= right;
                x2 >>= right;
                x3 >>= right;
            }
            // Halving rounds down, so (a - d) >> 1 = ((a + d) >> 1) - d exactly: each
            // difference follows from its sum without a shift of its own.
            Fix32 s0, d0, s1, d1;
            if constexpr (Unhalved >= 1) {
                s0 = x0 + x1;
                d0 = x0 - x1;
                s1 = x2 + x3;
                d1 = x2 - x3;
            } else {
                s0 = (x0 + x1) >> 1;  // d0 = s0 - x1: see minus_d0 below
                s1 = (x2 + x3) >> 1;
                d1 = s1 - x3;
            }
            if constexpr (Unhalved == 2) {
                front[0] = static_cast<Out>(s0 + s1);
                back[0] = static_cast<Out>(s0 - s1);
                back[Q] = static_cast<Out>(d1 + d0);
                front[L - Q] = static_cast<Out>(d1 - d0);
            } else if constexpr (Unhalved == 1) {
                const Fix32 s = (s0 + s1) >> 1;
                const Fix32 d = (d1 + d0) >> 1;
                front[0] = static_cast<Out>(s);
                back[0] = static_cast<Out>(s - s1);
                back[Q] = static_cast<Out>(d);
                front[L - Q] = static_cast<Out>(d - d0);
            } else {
                // -d0 = x1 - s0 may overwrite x1, which is spent, where d0 = s0 - x1 needs
                // a copy of s0, which is not: the signs below follow.
                const Fix32 minus_d0 = x1 - s0;
                const Fix32 s = (s0 + s1) >> 1;
                const Fix32 d = (d1 - minus_d0) >> 1;
                front[0] = static_cast<Out>(s);
                back[0] = static_cast<Out>(s - s1);
                back[Q] = static_cast<Out>(d);
                front[L - Q] = static_cast<Out>(d + minus_d0);
            }
            if constexpr (checked_build) {
                check_butterfly_pair(quad, Scaled ? shift : static_cast<Fix16>(held), front[0], back[0], back[Q],
                                     front[L - Q], held - Unhalved);
            }
        };
        const auto at = [&](int m) { step(in + b + 4 * m, out + b + m, out + b + H - 1 - m); };
        if constexpr (Q <= 10) {
            // A short block in full: its positions are constants from two block pointers,
            // with no step to count and no loop exit to mispredict every block.
#pragma GCC unroll 10
            for (int m = 0; m < Q; ++m) at(m);
        } else if constexpr (Unhalved == 2) {
            // Two steps at a time where the stages only add and subtract: with no halving
            // their values leave the registers for it.
#pragma GCC unroll 2
            for (int m = 0; m < Q; ++m) at(m);
        } else if constexpr (Unhalved != 0 || sizeof(In) == sizeof(Fix16)) {
            // Counted steps: with the pointer walk below, these forms (inlined into the
            // transform) cost 105 to 189 instructions per frame more with GCC 12.2
            // (Debian 12.2), for cycles within the model's noise (P5 -0.1%, K6 +0.1%).
#pragma GCC unroll 1
            for (int m = 0; m < Q; ++m) at(m);
        } else {
            // Not unrolled: two steps a pass cost 700 to 850 instructions per frame more
            // with GCC 12.2 (Debian 12.2), P6 +0.9%, K6 +0.9%, K7 +1.0%.
            // The front and back pointers meet after Q steps: their meeting ends the loop,
            // with no end pointer to hold in memory.
            const In* quad = in + b;
            Out* front = out + b;
            Out* back = out + b + H - 1;
            do {
                step(quad, front, back);
                quad += 4;
                ++front;
                --back;
            } while (front < back);
        }
    }
}

// A left shift by s makes the first s halvings exact: a value after stage j <= s is a sum
// of 2^j inputs, with signs, times 2^(s - j). So for s up to 6 the stages run on the
// inputs as they are, the first s of them adding and subtracting without halving (their
// values hold back s - j doublings), and the later ones halve the sums exactly as the
// operators do: no shift for the scaling at all.
template <int L, class In, class Out>
void butterfly_pair_holding(const In* __restrict in, Out* __restrict out, int held) {
    if (held >= 2) {
        butterfly_stage_pair<L, false, 2>(in, out, 1, 0, held);
    } else if (held == 1) {
        butterfly_stage_pair<L, false, 1>(in, out, 1, 0, held);
    } else {
        butterfly_stage_pair<L, false>(in, out);
    }
}

// The six butterfly stages of v scaled by shift into out[0..639], as 32-bit words,
// through out[640..1279] (out holds 1,280 words): out[0..639], out[640..1279], then
// out[0..639] again, with no arrays of their own.
void butterflies(const Fix16* __restrict v, Fix16 shift, Fix32* out) {
    Fix32* first = out;
    Fix32* second = out + 640;
    if (shift >= 0 && shift <= 6) {
        butterfly_pair_holding<640>(v, first, shift);
        butterfly_pair_holding<160>(first, second, shift - 2);
        butterfly_pair_holding<40>(second, first, shift - 4);
        return;
    }
    // A right shift, or a left shift beyond 6: the first pair scales its inputs.
    butterfly_stage_pair<640, true>(v, first, Fix32{1} << (shift > 0 ? shift : 0), shift < 0 ? -shift : 0);
    butterfly_stage_pair<160, false>(first, second);
    butterfly_stage_pair<40, false>(second, first);
}

}  // namespace

}  // namespace QUELLMARK_BUILD
