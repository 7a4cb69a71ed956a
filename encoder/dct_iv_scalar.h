// The DCT-IV's plain kernels for the builds without SSE2, shaped for eight registers and
// for processors on which a multiply is dear: butterfly and rotation stages two at a
// time (four inputs in registers give four outputs, with no store and reload of the
// stage between), three products per rotation pair, and a core that exploits the
// symmetries of its weights (33 products per group of ten instead of 100). Part of
// dct_iv.cpp, which includes it once and declares what it provides.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "encoder/dct_iv_bounds.h"
#include "encoder/magnitude.h"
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
// the back half.
// Scaled, the inputs are first multiplied by scale and shifted right by right (the
// frame's normalization shift, which the caller knows cannot saturate).
// Plain: the number of these stages (0 to 2) that add and subtract without halving,
// for values that hold back held >= Plain doublings of the frame's normalization (see
// butterflies); the outputs hold back held - Plain.
// In and Out are the element types of the arrays read and written: 16 or 32 bits.
template <int L, bool Scaled, int Plain = 0, class In, class Out>
void butterfly_stage_pair(const In* __restrict in, Out* __restrict out, [[maybe_unused]] Fix32 scale = 1,
                          [[maybe_unused]] int right = 0, [[maybe_unused]] int held = 0) {
    static_assert(!Scaled || Plain == 0);
    constexpr int H = L / 2;
    constexpr int Q = L / 4;
    static_assert(L % 4 == 0);
    [[maybe_unused]] const Fix16 shift = static_cast<Fix16>(right > 0 ? -right : std::countr_zero(std::uint32_t(scale)));
    for (int b = 0; b < 640; b += L) {
        if constexpr (Scaled) {
            if (right == 0) {
                // A left shift (scale at least 2) makes every halving exact, so each output
                // is a sum or difference of the four inputs, scaled once and quartered:
                // ((x0 + x1 + x2 + x3) scale) >> 2 for the first, and so on. That is the
                // sum times scale / 4 where scale is at least 4 (no bit is lost: a left shift), and the
                // sum halved where it is 2: one shift per output instead of two. The
                // caller's bound keeps each scaled input within 16 bits, so the sums fit 32.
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
                if (scale == 2) {
                    quads([](Fix32 sum) { return sum >> 1; });
                } else {
                    const int doublings = std::countr_zero(std::uint32_t(scale)) - 2;
                    quads([doublings](Fix32 sum) { return static_cast<Fix32>(static_cast<std::uint32_t>(sum) << doublings); });
                }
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
            if constexpr (Plain >= 1) {
                s0 = x0 + x1;
                d0 = x0 - x1;
                s1 = x2 + x3;
                d1 = x2 - x3;
            } else {
                s0 = (x0 + x1) >> 1;  // d0 = s0 - x1: see minus_d0 below
                s1 = (x2 + x3) >> 1;
                d1 = s1 - x3;
            }
            if constexpr (Plain == 2) {
                front[0] = static_cast<Out>(s0 + s1);
                back[0] = static_cast<Out>(s0 - s1);
                back[Q] = static_cast<Out>(d1 + d0);
                front[L - Q] = static_cast<Out>(d1 - d0);
            } else if constexpr (Plain == 1) {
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
                                     front[L - Q], held - Plain);
            }
        };
        const auto at = [&](int m) { step(in + b + 4 * m, out + b + m, out + b + H - 1 - m); };
        if constexpr (Q <= 10) {
            // A short block in full: its positions are constants from two block pointers,
            // with no step to count and no loop exit to mispredict every block.
#pragma GCC unroll 10
            for (int m = 0; m < Q; ++m) at(m);
        } else if constexpr (Plain == 2) {
            // Two steps at a time where the stages only add and subtract: with no halving
            // their values leave the registers for it.
#pragma GCC unroll 2
            for (int m = 0; m < Q; ++m) at(m);
        } else if constexpr (Plain != 0 || sizeof(In) == sizeof(Fix16)) {
            // These forms are inlined into the transform, whose allocation came out worse
            // with the pointer walk below: counted steps there.
#pragma GCC unroll 1
            for (int m = 0; m < Q; ++m) at(m);
        } else {
            // Not unrolled: with 32-bit arrays a second step per pass spills a pointer.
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

// The stages hand their values on as 32-bit words: a 16-bit store costs an operand-size
// prefix (a cycle on the 486, Pentium, K6 and C3s) and a 16-bit load a sign extension
// (three cycles on the 486 and Pentium); only the core reads 16 bits.
//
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

void butterflies(const Fix16* __restrict v, Fix16 shift, Fix32* __restrict out, [[maybe_unused]] Fix16* __restrict scratch) {
    Fix32 first[640];
    Fix32 second[640];
    if (shift >= 0 && shift <= 6) {
        butterfly_pair_holding<640>(v, first, shift);
        butterfly_pair_holding<160>(first, second, shift - 2);
        butterfly_pair_holding<40>(second, out, shift - 4);
        return;
    }
    // A right shift, or a left shift beyond 6: the first pair scales its inputs.
    butterfly_stage_pair<640, true>(v, first, Fix32{1} << (shift > 0 ? shift : 0), shift < 0 ? -shift : 0);
    butterfly_stage_pair<160, false>(first, second);
    butterfly_stage_pair<40, false>(second, out);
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

// The core in fewer products. A square block y = W x (W[k][i]: weight of input i at
// output k) whose inputs and outputs pair up, front j with back j, so that its back
// quarter D is its front quarter A up to signs (D = Er A Ec, Er and Ec diagonal matrices
// of +-1), gives
//   t = A (x_front + Ec x_back),  y_front = t + (B - A Ec) x_back,
//   y_back = Er t + (C - Er A) x_front,
// for its other quarters B (back inputs to front outputs) and C: three products of half
// the size instead of four, each split again where it allows. The weights depend on
// (2i + 1)(2k + 1) up to sign, so the core's eight rows other than 2 and 7 split down to
// 27 single weights instead of 64; rows 2 and 7 (two magnitudes, see CoreShape) take two
// 2 x 2 blocks, 3 products each. The splits are searched on the table below and checked
// by applying them to every unit input, not assumed.
//
// The sums are exact integer regroupings of the products' sum, so the rounding sees the
// same value; some partial sums may leave 32 bits (eight inputs times a sum of weights),
// so they are computed modulo 2^32, in unsigned arithmetic, where only the final sum
// (within the core's plain bound) must fit.
struct CoreSplitNode {
    int in_front[4] = {}, in_back[4] = {};    // input positions, paired front j with back j
    int out_front[4] = {}, out_back[4] = {};  // output positions, the same pairs (either way round)
    int in_sign[4] = {};                      // Ec: x_front + in_sign x_back is t's input
    int out_sign[4] = {};                     // Er: y_back = (C - Er A) x_front + out_sign t
    Fix32 weight = 0;                         // a block of one: its weight
};

// A block of weights of up to 8 x 8, for the search.
struct CoreBlock {
    Fix32 w[8][8] = {};
};

// Nodes of a split of an N x N block: node 0 the block, node m's parts 3m + 1 (A),
// 3m + 2 (B - A Ec) and 3m + 3 (C - Er A).
constexpr int core_split_nodes(int n) { return n == 1 ? 1 : 1 + 3 * core_split_nodes(n / 2); }

template <int N>
struct CoreSplit {
    CoreSplitNode node[core_split_nodes(N)];
    bool valid = false;
};

// The signs Er, Ec with D = Er A Ec for the pairing in s, if there are any.
constexpr bool find_quarter_signs(const CoreBlock& w, int h, CoreSplitNode& s) {
    // Most pairings fail on magnitudes alone: rule them out first, cheaply.
    for (int k = 0; k < h; ++k) {
        for (int i = 0; i < h; ++i) {
            const Fix32 a = w.w[s.out_front[k]][s.in_front[i]];
            const Fix32 d = w.w[s.out_back[k]][s.in_back[i]];
            if (d != a && d != -a) return false;
        }
    }
    int er[4] = {1, 0, 0, 0};
    int ec[4] = {};
    for (int pass = 0; pass < h; ++pass) {
        for (int k = 0; k < h; ++k) {
            for (int i = 0; i < h; ++i) {
                const Fix32 a = w.w[s.out_front[k]][s.in_front[i]];
                const Fix32 d = w.w[s.out_back[k]][s.in_back[i]];
                if (a == 0 || (d != a && d != -a)) continue;
                const int sign = d == a ? 1 : -1;
                if (er[k] != 0 && ec[i] == 0) ec[i] = sign * er[k];
                if (ec[i] != 0 && er[k] == 0) er[k] = sign * ec[i];
            }
        }
    }
    for (int k = 0; k < h; ++k) {
        s.out_sign[k] = er[k] == 0 ? 1 : er[k];
        s.in_sign[k] = ec[k] == 0 ? 1 : ec[k];
    }
    for (int k = 0; k < h; ++k) {
        for (int i = 0; i < h; ++i) {
            if (w.w[s.out_back[k]][s.in_back[i]] != s.out_sign[k] * s.in_sign[i] * w.w[s.out_front[k]][s.in_front[i]]) {
                return false;
            }
        }
    }
    return true;
}

// What a product by w costs as shifts and adds: the nonzero digits of its signed-binary
// form with no two adjacent (the builds tuned for the 386 and 486 multiply by constants
// so; to the others, which multiply, all weights cost the same).
constexpr int weight_digits(Fix32 w) {
    std::uint32_t x = static_cast<std::uint32_t>(w < 0 ? -w : w);
    int digits = 0;
    while (x != 0) {
        if (x & 1) {
            ++digits;
            x = (x & 3) == 3 ? x + 1 : x - 1;
        }
        x >>= 1;
    }
    return digits;
}

// Splits the n x n block w down to single weights and returns the cost of the split (the
// weights' digits), or -1 if there is none; with build, writes it at node and its parts.
// Takes the first pairing of the inputs (position 0 in front, the back in every order)
// whose parts split, with its pairs of outputs whichever way round costs least (the
// products are as many either way, but their weights differ). accept, if given, must
// also take node's pairing (the callers' preference at the top).
template <int N>
constexpr int split_core_block(CoreSplit<N>& split, int node, int n, const CoreBlock& w, bool build,
                               bool (*accept)(const CoreSplitNode&) = nullptr) {
    if (n == 1) {
        if (build) split.node[node].weight = w.w[0][0];
        return weight_digits(w.w[0][0]);
    }
    const int h = n / 2;
    int best = -1;
    CoreSplitNode best_node{};
    CoreBlock best_a{}, best_b{}, best_c{};
    for (unsigned mask = 1; mask < (1u << n); mask += 2) {
        if (std::popcount(mask) != h) continue;
        CoreSplitNode s{};
        int fronts = 0;
        int backs = 0;
        for (int j = 0; j < n; ++j) {
            if (mask >> j & 1) {
                s.in_front[fronts++] = j;
            } else {
                s.in_back[backs++] = j;
            }
        }
        do {
            for (unsigned swapped = 0; swapped < (1u << h); ++swapped) {
                for (int j = 0; j < h; ++j) {
                    const bool swap = swapped >> j & 1;
                    s.out_front[j] = swap ? s.in_back[j] : s.in_front[j];
                    s.out_back[j] = swap ? s.in_front[j] : s.in_back[j];
                }
                if (!find_quarter_signs(w, h, s) || (accept != nullptr && !accept(s))) continue;
                CoreBlock a{}, b{}, c{};
                for (int k = 0; k < h; ++k) {
                    for (int i = 0; i < h; ++i) {
                        a.w[k][i] = w.w[s.out_front[k]][s.in_front[i]];
                        b.w[k][i] = w.w[s.out_front[k]][s.in_back[i]] - s.in_sign[i] * a.w[k][i];
                        c.w[k][i] = w.w[s.out_back[k]][s.in_front[i]] - s.out_sign[k] * a.w[k][i];
                    }
                }
                const int cost_a = split_core_block(split, 3 * node + 1, h, a, false);
                const int cost_b = cost_a < 0 ? -1 : split_core_block(split, 3 * node + 2, h, b, false);
                const int cost_c = cost_b < 0 ? -1 : split_core_block(split, 3 * node + 3, h, c, false);
                if (cost_c >= 0 && (best < 0 || cost_a + cost_b + cost_c < best)) {
                    best = cost_a + cost_b + cost_c;
                    best_node = s;
                    best_a = a;
                    best_b = b;
                    best_c = c;
                }
            }
        } while (best < 0 && std::next_permutation(s.in_back, s.in_back + h));
        if (best >= 0) break;
    }
    if (build && best >= 0) {
        split.node[node] = best_node;
        split_core_block(split, 3 * node + 1, h, best_a, true);
        split_core_block(split, 3 * node + 2, h, best_b, true);
        split_core_block(split, 3 * node + 3, h, best_c, true);
    }
    return best;
}

// What a split computes, in exact integers, for the check below.
template <int N>
constexpr void apply_split_exactly(const CoreSplit<N>& split, int node, int n, const long long* x, long long* y) {
    if (n == 1) {
        y[0] = split.node[node].weight * x[0];
        return;
    }
    const int h = n / 2;
    const CoreSplitNode& s = split.node[node];
    long long sum[4] = {}, front[4] = {}, back[4] = {}, t[4] = {}, d[4] = {}, e[4] = {};
    for (int j = 0; j < h; ++j) {
        front[j] = x[s.in_front[j]];
        back[j] = x[s.in_back[j]];
        sum[j] = front[j] + s.in_sign[j] * back[j];
    }
    apply_split_exactly(split, 3 * node + 1, h, sum, t);
    apply_split_exactly(split, 3 * node + 2, h, back, d);
    apply_split_exactly(split, 3 * node + 3, h, front, e);
    for (int k = 0; k < h; ++k) {
        y[s.out_front[k]] = t[k] + d[k];
        y[s.out_back[k]] = e[k] + s.out_sign[k] * t[k];
    }
}

// The split of w, valid only if it gives W x for every unit input x.
template <int N>
constexpr CoreSplit<N> make_core_split(const CoreBlock& w, bool (*accept)(const CoreSplitNode&) = nullptr) {
    CoreSplit<N> split{};
    if (split_core_block(split, 0, N, w, true, accept) < 0 && split_core_block(split, 0, N, w, true) < 0) return split;
    for (int i = 0; i < N; ++i) {
        long long x[N] = {};
        long long y[N] = {};
        x[i] = 1;
        apply_split_exactly(split, 0, N, x, y);
        for (int k = 0; k < N; ++k) {
            if (y[k] != w.w[k][i]) return split;
        }
    }
    split.valid = true;
    return split;
}

// Applies node Node of Split (a block of N) to x, modulo 2^32, handing each output k to
// give(k, y) as soon as it is complete: t = A (x_front + Ec x_back) first (it goes to
// both halves), then the front outputs t + (B - A Ec) x_back, then the back ones; so
// only t waits while a part's products are formed (the compiler would otherwise join
// every product into the outputs at the end, keeping them all live). Fully unrolled:
// every position, sign and weight is a constant.
template <const auto& Split, int Node, int N, class Give>
[[gnu::always_inline]] constexpr void apply_core_split(const std::uint32_t (&x)[N], Give give) {
    if constexpr (N == 1) {
        give(0, static_cast<std::uint32_t>(Split.node[Node].weight) * x[0]);
    } else {
        constexpr int H = N / 2;
        constexpr CoreSplitNode s = Split.node[Node];
        std::uint32_t sum[H], front[H], back[H], t[H];
#pragma GCC unroll 4
        for (int j = 0; j < H; ++j) {
            front[j] = x[s.in_front[j]];
            back[j] = x[s.in_back[j]];
            sum[j] = s.in_sign[j] > 0 ? front[j] + back[j] : front[j] - back[j];
        }
        apply_core_split<Split, 3 * Node + 1, H>(sum, [&](int k, std::uint32_t y) { t[k] = y; });
        apply_core_split<Split, 3 * Node + 2, H>(back, [&](int k, std::uint32_t d) { give(s.out_front[k], t[k] + d); });
        apply_core_split<Split, 3 * Node + 3, H>(
            front, [&](int k, std::uint32_t e) { give(s.out_back[k], s.out_sign[k] > 0 ? e + t[k] : e - t[k]); });
    }
}

// Rows 2 and 7 of the (symmetric) core hold two magnitudes only, so:
//  - inputs 2 and 7 add to output k either +-first = +-(M[2][0] u2 + M[7][0] u7) or
//    +-second = +-(M[2][1] u2 + M[7][1] u7): use[k] is +-1 or +-2 (0 for outputs 2, 7);
//  - outputs 2 and 7 are x sum_a + y sum_b, where sum_a and sum_b add the inputs with
//    signs sign_a, sign_b (each input in one of them), and x, y are the weights at
//    a_index, b_index (output 2) or a7_index, b7_index (output 7).
// Checked on the table below, not assumed. sum_a and sum_b add at most ten inputs, which
// the core's plain bound keeps within 32 bits.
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

// The core's inputs and outputs other than 2 and 7, in the order of the 8 x 8 block.
inline constexpr int core_eight[8] = {0, 1, 3, 4, 5, 6, 8, 9};

constexpr CoreBlock core_eight_block() {
    CoreBlock w{};
    for (int k = 0; k < 8; ++k) {
        for (int i = 0; i < 8; ++i) w.w[k][i] = core_matrix[10 * core_eight[i] + core_eight[k]];
    }
    return w;
}

// (first, second) from (u2, u7), and (output 2, output 7) from (sum_a, sum_b).
constexpr CoreBlock core_first_second_block() {
    CoreBlock w{};
    w.w[0][0] = core_matrix[20 + core_shape.first_index];
    w.w[0][1] = core_matrix[70 + core_shape.first_index];
    w.w[1][0] = core_matrix[20 + core_shape.second_index];
    w.w[1][1] = core_matrix[70 + core_shape.second_index];
    return w;
}

constexpr CoreBlock core_outputs_2_7_block() {
    CoreBlock w{};
    w.w[0][0] = core_matrix[core_shape.a_index];
    w.w[0][1] = core_matrix[core_shape.b_index];
    w.w[1][0] = core_matrix[core_shape.a7_index];
    w.w[1][1] = core_matrix[core_shape.b7_index];
    return w;
}

// Whether each pair of the 8 x 8 block's top split adds two inputs of group a or two of
// group b with the signs they have there: then sum_a and sum_b follow from the pair sums
// the split forms anyway, and need no inputs of their own but 2 and 7.
constexpr bool pairs_give_sums_a_b(const CoreSplitNode& top) {
    for (int j = 0; j < 4; ++j) {
        const int front = core_eight[top.in_front[j]];
        const int back = core_eight[top.in_back[j]];
        const bool in_a = core_shape.sign_a[front] != 0 && core_shape.sign_a[back] == top.in_sign[j] * core_shape.sign_a[front];
        const bool in_b = core_shape.sign_b[front] != 0 && core_shape.sign_b[back] == top.in_sign[j] * core_shape.sign_b[front];
        if (!in_a && !in_b) return false;
    }
    return true;
}

// The top split that gives sum_a and sum_b, where there is one.
inline constexpr CoreSplit<8> core_eight_split = make_core_split<8>(core_eight_block(), pairs_give_sums_a_b);
inline constexpr CoreSplit<2> core_first_second_split = make_core_split<2>(core_first_second_block());
inline constexpr CoreSplit<2> core_outputs_2_7_split = make_core_split<2>(core_outputs_2_7_block());
static_assert(core_eight_split.valid && core_first_second_split.valid && core_outputs_2_7_split.valid,
              "the core weights lost the symmetries the plain core relies on");

// Whether each pair of outputs of the 8 x 8 block's top split takes the shared part of
// rows 2 and 7 with the sign it takes t: then that part can join t before t goes to both.
constexpr bool shared_parts_follow_pairs(const CoreSplitNode& top) {
    for (int k = 0; k < 4; ++k) {
        const int front = core_shape.use[core_eight[top.out_front[k]]];
        const int back = core_shape.use[core_eight[top.out_back[k]]];
        if (back != top.out_sign[k] * front) return false;
    }
    return true;
}
static_assert(shared_parts_follow_pairs(core_eight_split.node[0]),
              "the core weights lost the symmetries the plain core relies on");

// The sums of one group u of ten inputs, modulo 2^32: give(k, acc) with acc = 16384 +
// sum of M[i][k] u[i], so that output k is acc >> 15 (as a signed value), each as soon
// as it is complete (see apply_core_split, whose top step for the 8 x 8 block is written
// out here so that its pair sums also give sum_a and sum_b).
template <class In, class Give>
[[gnu::always_inline]] constexpr void core_group_sums(const In* u, Give give) {
    const std::uint32_t pair[2] = {static_cast<std::uint32_t>(u[2]), static_cast<std::uint32_t>(u[7])};
    std::uint32_t first_second[2];
    apply_core_split<core_first_second_split, 0, 2>(pair, [&](int k, std::uint32_t y) { first_second[k] = y; });
    constexpr CoreSplitNode top = core_eight_split.node[0];
    std::uint32_t sum[4], front[4], back[4], t[4];
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
        front[j] = static_cast<std::uint32_t>(u[core_eight[top.in_front[j]]]);
        back[j] = static_cast<std::uint32_t>(u[core_eight[top.in_back[j]]]);
        sum[j] = top.in_sign[j] > 0 ? front[j] + back[j] : front[j] - back[j];
    }
    std::uint32_t sum_a = 0;
    std::uint32_t sum_b = 0;
    if constexpr (pairs_give_sums_a_b(top)) {
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) {
            const int a = core_shape.sign_a[core_eight[top.in_front[j]]];
            const int b = core_shape.sign_b[core_eight[top.in_front[j]]];
            sum_a = a > 0 ? sum_a + sum[j] : a < 0 ? sum_a - sum[j] : sum_a;
            sum_b = b > 0 ? sum_b + sum[j] : b < 0 ? sum_b - sum[j] : sum_b;
        }
#pragma GCC unroll 2
        for (const int i : {2, 7}) {
            sum_a += static_cast<std::uint32_t>(core_shape.sign_a[i] * u[i]);
            sum_b += static_cast<std::uint32_t>(core_shape.sign_b[i] * u[i]);
        }
    } else {
#pragma GCC unroll 10
        for (int i = 0; i < 10; ++i) {
            sum_a += static_cast<std::uint32_t>(core_shape.sign_a[i] * u[i]);
            sum_b += static_cast<std::uint32_t>(core_shape.sign_b[i] * u[i]);
        }
    }
    const std::uint32_t sums_a_b[2] = {sum_a, sum_b};
    apply_core_split<core_outputs_2_7_split, 0, 2>(sums_a_b, [&](int k, std::uint32_t y) { give(k == 0 ? 2 : 7, 16384 + y); });
    // The shared part of rows 2 and 7 and the rounding offset go into t once per pair
    // (see shared_parts_follow_pairs): four additions instead of eight, and first_second
    // is done with before the other two parts' products. A back output that subtracts t
    // takes the offset back twice.
    const auto shared_part = [&](int j) {
        const int use = core_shape.use[core_eight[j]];
        const std::uint32_t shared = use == 1 || use == -1 ? first_second[0] : first_second[1];
        return use > 0 ? shared : 0 - shared;
    };
    apply_core_split<core_eight_split, 1, 4>(sum, [&](int k, std::uint32_t y) {
        t[k] = 16384 + y + shared_part(top.out_front[k]);
    });
    apply_core_split<core_eight_split, 2, 4>(back, [&](int k, std::uint32_t d) {
        give(core_eight[top.out_front[k]], t[k] + d);
    });
    apply_core_split<core_eight_split, 3, 4>(front, [&](int k, std::uint32_t e) {
        give(core_eight[top.out_back[k]], top.out_sign[k] > 0 ? e + t[k] : 32768 + e - t[k]);
    });
}

// The sums are linear in the inputs (modulo 2^32), so giving M[i][k] for every unit
// input i proves them for all.
constexpr bool core_group_sums_give_the_matrix() {
    for (int i = 0; i < 10; ++i) {
        Fix16 u[10] = {};
        u[i] = 1;
        std::uint32_t acc[10] = {};
        bool given[10] = {};
        core_group_sums(u, [&](int k, std::uint32_t sum) {
            acc[k] = sum;
            given[k] = true;
        });
        for (int k = 0; k < 10; ++k) {
            if (!given[k] || acc[k] - 16384u != static_cast<std::uint32_t>(core_matrix[10 * i + k])) return false;
        }
    }
    return true;
}
static_assert(core_group_sums_give_the_matrix());

// Out of line, so that its loop has the registers to itself.
[[gnu::noinline]] void core_plain(Fix32* words) {
    for (int g = 0; g < 640; g += 10) {
        Fix32* u = words + g;
        core_group_sums(u, [&](int k, std::uint32_t sum) { u[640 + k] = static_cast<Fix32>(sum) >> 15; });
        if constexpr (checked_build) {
            Fix16 u16[10];
            for (int i = 0; i < 10; ++i) u16[i] = static_cast<Fix16>(u[i]);
            for (int k = 0; k < 10; ++k) {
                QUELLMARK_CHECK_SHORTCUT("DCT-IV core", u[640 + k], reference::core_output(u16, k));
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

// The three products give each output the weights of the operators' rotation: (c, -s)
// and (s, c) at even positions, (c, s) and (s, -c) at odd ones.
template <int L>
constexpr bool rotation_weights_give_the_table() {
    const Fix16* table = rotation_table<L>();
    const RotationWeights<L>& w = rotation_weights<L>;
    for (int n = 0; n < L / 2; ++n) {
        const Fix32 c = table[2 * n];
        const Fix32 s = table[2 * n + 1];
        const bool odd = n % 2 == 1;
        const Fix32 front_p = w.shared[n] + (odd ? w.front[n] : 0);
        const Fix32 front_q = w.shared[n] + (odd ? 0 : w.front[n]);
        const Fix32 back_p = w.shared[n] + (odd ? 0 : w.back[n]);
        const Fix32 back_q = w.shared[n] + (odd ? w.back[n] : 0);
        if (front_p != c || front_q != (odd ? s : -s) || back_p != s || back_q != (odd ? -c : c)) return false;
    }
    return true;
}
static_assert(rotation_weights_give_the_table<20>() && rotation_weights_give_the_table<40>() &&
              rotation_weights_give_the_table<80>() && rotation_weights_give_the_table<160>() &&
              rotation_weights_give_the_table<320>() && rotation_weights_give_the_table<640>());

// The weights of a stage with the positions reversed: entry i holds position L / 2 - 1 - i,
// so that a pair's step at position n reaches the second stage's back position
// (2H - 1 - n) with the same index as position n (the pairs read the first half).
template <int L>
constexpr RotationWeights<L> reversed_rotation_weights() {
    const RotationWeights<L>& w = rotation_weights<L>;
    RotationWeights<L> r{};
    for (int i = 0; i < L / 2; ++i) {
        r.shared[i] = w.shared[L / 2 - 1 - i];
        r.front[i] = w.front[L / 2 - 1 - i];
        r.back[i] = w.back[L / 2 - 1 - i];
    }
    return r;
}

template <int L>
inline constexpr RotationWeights<L> rotation_weights_reversed = reversed_rotation_weights<L>();

// The two rotated values of p and q (of a position of parity Odd) within the plain limit,
// as (sum + 16384) >> 15 of the three products, with the weights at entry i of w.
template <int L, bool Odd>
[[gnu::always_inline]] inline void rotate(const RotationWeights<L>& w, int i, Fix32 p, Fix32 q, Fix32& front,
                                          Fix32& back) {
    const Fix32 t = w.shared[i] * (p + q) + 16384;
    if constexpr (Odd) {
        front = (t + w.front[i] * p) >> 15;
        back = (t + w.back[i] * q) >> 15;
    } else {
        front = (t + w.front[i] * q) >> 15;
        back = (t + w.back[i] * p) >> 15;
    }
}

// The same for position n of a stage of length L.
template <int L, bool Odd>
[[gnu::always_inline]] inline void rotate(int n, Fix32 p, Fix32 q, Fix32& front, Fix32& back) {
    rotate<L, Odd>(rotation_weights<L>, n, p, q, front, back);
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
// the plain limits every value fits 16 bits and needs no narrowing. Block B is loaded
// after block A's pair is rotated, and the front outputs are stored before the back pair
// is rotated, so that fewer values are live at once.
template <int L, bool Odd, class Out>
[[gnu::always_inline]] inline void rotate_two_stages_at(const Fix32* __restrict block, Out* __restrict o, int n) {
    constexpr int H = L / 2;
    const Fix32 pa = block[n];
    const Fix32 qa = block[H + n];
    Fix32 a_front, a_back, b_front, b_back;
    rotate<L, Odd>(n, pa, qa, a_front, a_back);
    const Fix32 pb = block[2 * H + n];
    const Fix32 qb = block[3 * H + n];
    rotate<L, Odd>(n, pb, qb, b_front, b_back);
    const int m = 2 * H - 1 - n;
    Fix32 front_front, front_back, back_front, back_back;
    rotate<2 * L, Odd>(n, a_front, b_front, front_front, front_back);
    o[n] = static_cast<Out>(front_front);
    o[4 * H - 1 - n] = static_cast<Out>(front_back);
    rotate<2 * L, !Odd>(rotation_weights_reversed<2 * L>, n, a_back, b_back, back_front, back_back);
    o[m] = static_cast<Out>(back_front);
    o[2 * H + n] = static_cast<Out>(back_back);
    if constexpr (checked_build) {
        check_rotated<L>(n, pa, qa, a_front, a_back);
        check_rotated<L>(n, pb, qb, b_front, b_back);
        check_rotated<2 * L>(n, a_front, b_front, front_front, front_back);
        check_rotated<2 * L>(m, a_back, b_back, back_front, back_back);
    }
}

// rotate_two_stages_at for the later pairs, whose weights are read through the position's
// index register: every output is addressed from back = o + 2H - 1 - n (where the back
// pair's front output goes), so that one pointer and that index reach all four outputs and
// all the weights: a step can do with two address registers instead of four, which leaves
// the values their registers. (The first pair, whose weights are constants, keeps the form
// above.)
template <int L, bool Odd, class Out>
[[gnu::always_inline]] inline void rotate_two_stages_back_at(const Fix32* __restrict block, Out* __restrict back,
                                                             int n) {
    constexpr int H = L / 2;
    const Fix32 pa = block[n];
    const Fix32 qa = block[H + n];
    Fix32 a_front, a_back, b_front, b_back;
    rotate<L, Odd>(n, pa, qa, a_front, a_back);
    const Fix32 pb = block[2 * H + n];
    const Fix32 qb = block[3 * H + n];
    rotate<L, Odd>(n, pb, qb, b_front, b_back);
    Fix32 front_front, front_back, back_front, back_back;
    rotate<2 * L, Odd>(n, a_front, b_front, front_front, front_back);
    back[2 * H] = static_cast<Out>(front_back);
    rotate<2 * L, !Odd>(rotation_weights_reversed<2 * L>, n, a_back, b_back, back_front, back_back);
    back[0] = static_cast<Out>(back_front);
    // The two outputs reached through the index last, together: where the compiler
    // addresses them from the output's start, it reloads that pointer once per step.
    back[2 * n - (2 * H - 1)] = static_cast<Out>(front_front);
    back[2 * n + 1] = static_cast<Out>(back_back);
    if constexpr (checked_build) {
        const int m = 2 * H - 1 - n;
        check_rotated<L>(n, pa, qa, a_front, a_back);
        check_rotated<L>(n, pb, qb, b_front, b_back);
        check_rotated<2 * L>(n, a_front, b_front, front_front, front_back);
        check_rotated<2 * L>(m, a_back, b_back, back_front, back_back);
    }
}

// magnitude_bound for 640 values held as 32-bit words (each within 16 bits): the power of
// two from the bits that change below the sign, or the exact largest magnitude where the
// power of two alone cannot decide. Two values per word, as magnitude_bound scans them:
// a + (b << 16) holds a in its lower half and b, less one where a is negative, in its
// upper half. That still bounds b: if b - 1 lies in -2^j .. 2^j - 1, b lies within 2^j
// (and b = -32768 less one reads as 32767, bounded by 2^15).
Fix32 word_magnitude_bound(const Fix32* values, Fix32 limit) {
    std::uint32_t changes = 0;
    // Sixteen words a pass: the loop's own step, compare and branch (three instructions)
    // come once per sixteen words (the scan runs once or twice a frame).
#pragma GCC unroll 16
    for (int i = 0; i < 640; i += 2) {
        const std::uint32_t upper = static_cast<std::uint32_t>(values[i + 1]) << 16;
        const std::uint32_t word = static_cast<std::uint32_t>(values[i]) + upper;
        changes |= word ^ (word << 1);
    }
    const std::uint32_t bits = (changes | changes >> 16) & 0xFFFEu;
    const Fix32 bound = bits == 0 ? 1 : Fix32{1} << (std::bit_width(bits) - 1);
    if (bound <= limit || bound / 2 > limit) return bound;
    Fix32 largest = 0;
    for (int i = 0; i < 640; ++i) largest = std::max(largest, values[i] < 0 ? -values[i] : values[i]);
    return largest;
}

// 640 values from one array into another of another width (they fit 16 bits).
template <class From, class To>
void copy_values(const From* __restrict from, To* __restrict to) {
    for (int i = 0; i < 640; ++i) to[i] = static_cast<To>(from[i]);
}

// Two rotation stages at once, of block length L and then 2L, a pair of positions per
// step (so that their parities are constants). Only when neither stage can saturate;
// otherwise the stages run one by one on 16-bit copies in scratch_a and scratch_b.
// Returns a bound on the output magnitudes, as rotation_stage does. Out is the element
// type written: 32 bits between the pairs, 16 for the coefficients. A nonzero OutOffset
// says that out is in + OutOffset, in one array: each block's inputs are then addressed
// from its output pointer, so that a step needs one address register fewer.
template <int L, class Out, int OutOffset = 0>
int rotation_stage_pair(const Fix32* __restrict in, Out* __restrict out, Fix16* __restrict scratch_a,
                        Fix16* __restrict scratch_b, int input_bound) {
    static_assert(L % 4 == 0);
    // A carried bound grows by the weight limit each stage and may be well above the
    // values: rescan against the pair's own limit before splitting the stages.
    if (input_bound > ROTATION_PAIR_PLAIN_LIMIT) input_bound = word_magnitude_bound(in, ROTATION_PAIR_PLAIN_LIMIT);
    if (input_bound > ROTATION_PAIR_PLAIN_LIMIT) {
        copy_values(in, scratch_a);
        const int bound = rotation_stage<L>(scratch_a, scratch_b, input_bound);
        if constexpr (sizeof(Out) == sizeof(Fix16)) {
            return rotation_stage<2 * L>(scratch_b, out, bound);
        } else {
            const int out_bound = rotation_stage<2 * L>(scratch_b, scratch_a, bound);
            copy_values(static_cast<const Fix16*>(scratch_a), out);
            return out_bound;
        }
    }
    for (int b = 0; b < 640; b += 2 * L) {
        // Both first-stage blocks from one pointer, so that one register reaches both.
        Out* o = out + b;
        const Fix32* block = in + b;
        if constexpr (OutOffset != 0) block = o - OutOffset;
        if constexpr (L == 20) {
            // The first pair's ten positions in full, so that their weights are
            // constants, which each build multiplies its own way (by shifts and adds
            // where its tuning prefers them); the later pairs have too many positions.
#pragma GCC unroll 5
            for (int n = 0; n < L / 2; n += 2) {
                rotate_two_stages_at<L, false>(block, o, n);
                rotate_two_stages_at<L, true>(block, o, n + 1);
            }
        } else {
            Out* back = o + L - 1;
            for (int n = 0; n < L / 2; n += 2) {
                rotate_two_stages_back_at<L, false>(block, back, n);
                rotate_two_stages_back_at<L, true>(block, back - 1, n + 1);
                back -= 2;
            }
        }
    }
    return rotated_bound(rotated_bound(input_bound));
}

// The core and the pairs hand their values on as 32-bit words, as the butterflies do: a
// 16-bit store costs an operand-size prefix (a cycle on the 486, Pentium, K6 and C3s) and
// a 16-bit load a sign extension (three cycles on the 486 and Pentium). Within the plain
// limits every output fits 16 bits, so that the words narrow exactly where a stage must
// fall back to the operators.
static_assert(core_output_bound(CORE_PLAIN_LIMIT) <= 32767 && rotated_bound(ROTATION_PLAIN_LIMIT) <= 32767);

void rotations(Fix32* words, Fix16* __restrict c, Fix16* __restrict scratch_a, Fix16* __restrict scratch_b,
               int input_bound) {
    // words[640..1279] to words[1280..1919], then to words[0..639], then to c.
    int bound = rotation_stage_pair<20, Fix32, 640>(words + 640, words + 1280, scratch_a, scratch_b, input_bound);
    bound = rotation_stage_pair<80, Fix32, -1280>(words + 1280, words, scratch_a, scratch_b, bound);
    rotation_stage_pair<320>(words, c, scratch_a, scratch_b, bound);
}

// The core; returns a bound on its output magnitudes (32768 when they may have saturated).
// The operators' path goes through 16-bit copies in scratch_a and scratch_b.
int core_stage(Fix32* words, Fix16* __restrict scratch_a, Fix16* __restrict scratch_b) {
    const Fix32* in = words;
    Fix32* out = words + 640;
    const Fix32 input_bound = word_magnitude_bound(in, CORE_PLAIN_LIMIT);
    if (input_bound <= CORE_PLAIN_LIMIT) {
        core_plain(words);
        return core_output_bound(input_bound);
    }
    for (int i = 0; i < 640; ++i) scratch_a[i] = static_cast<Fix16>(in[i]);
    reference::core(scratch_a, scratch_b);
    for (int i = 0; i < 640; ++i) out[i] = scratch_b[i];
    return 32768;
}

void transform_stages(const Fix16* __restrict v, Fix16 shift, Fix16* __restrict c, Fix16* __restrict work_a,
                      Fix16* __restrict work_b) {
    Fix32 words[1920];
    butterflies(v, shift, words, work_a);
    const int bound = core_stage(words, work_a, work_b);
    rotations(words, c, work_a, work_b, bound);
}

}  // namespace

}  // namespace QUELLMARK_BUILD
