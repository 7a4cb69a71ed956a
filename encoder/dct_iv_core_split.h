// How the core's 10 x 10 matrix splits into fewer products: searched on the table at
// compile time and checked on every unit input, so a changed table finds its own split
// or stops the build. Only the scalar core applies it (dct_iv_scalar_core.h).
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>

#include "encoder/tables.h"
#include "fixedpoint/basic_operators.h"

namespace QUELLMARK_BUILD {

namespace {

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
// 2 x 2 blocks, 3 products each. The splits are searched on core_matrix (at the end of
// this file) and checked by applying them to every unit input, not assumed.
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

// The products a split makes, one per weight at its leaves (the nodes apply_core_split
// multiplies at) other than 0 and +-1, which need none.
template <int N>
constexpr int split_products(const CoreSplit<N>& split, int node = 0, int n = N) {
    if (n == 1) {
        const Fix32 weight = split.node[node].weight;
        return weight == 0 || weight == 1 || weight == -1 ? 0 : 1;
    }
    return split_products(split, 3 * node + 1, n / 2) + split_products(split, 3 * node + 2, n / 2) +
           split_products(split, 3 * node + 3, n / 2);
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

// Rows 2 and 7 of the (symmetric) core hold two magnitudes only, so:
//  - inputs 2 and 7 add to output k either +-first = +-(M[2][0] u2 + M[7][0] u7) or
//    +-second = +-(M[2][1] u2 + M[7][1] u7): use[k] is +-1 or +-2 (0 for outputs 2, 7);
//  - outputs 2 and 7 are x sum_a + y sum_b, where sum_a and sum_b add the inputs with
//    signs sign_a, sign_b (each input in one of them), and x, y are the weights at
//    a_index, b_index (output 2) or a7_index, b7_index (output 7).
// Found on core_matrix (make_core_shape), not assumed. sum_a and sum_b add at most ten
// inputs, which the core's plain bound keeps within 32 bits.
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

}  // namespace

}  // namespace QUELLMARK_BUILD
