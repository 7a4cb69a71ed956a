// The scalar core: each group of ten in 33 products instead of 100, by the split of
// dct_iv_core_split.h. Part of the scalar kernel (dct_iv_scalar.h).
#pragma once

#include <cstdint>

#include "encoder/dct_iv_core_split.h"
#include "encoder/operator_reference.h"
#include "fixedpoint/shortcut_check.h"

namespace QUELLMARK_BUILD {

namespace {

// Applies node Node of Split (a block of N) to x, modulo 2^32, handing each output k to
// give(k, y) as soon as it is complete: t = A (x_front + Ec x_back) first (it goes to
// both halves), then the front outputs t + (B - A Ec) x_back, then the back ones; so
// only t waits while a part's products are formed. (Each part's outputs joined to t at
// the end instead, GCC 12.2 (Debian 12.2) gives the i686 build 1,088 instructions per
// frame more: P6 +1.4%, K6 +1.4%, K7 +1.9%.) Fully unrolled: every position, sign and
// weight is a constant.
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
// input i proves them for all. Evaluated on 32-bit inputs, the instantiation core_plain
// runs.
constexpr bool core_group_sums_give_the_matrix() {
    for (int i = 0; i < 10; ++i) {
        Fix32 u[10] = {};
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

// The products core_group_sums makes per group, one per weight of the three splits it
// applies (core_first_second_split, core_eight_split below its top, written out above,
// and core_outputs_2_7_split): 33 instead of the matrix's 100. A changed table whose
// splits still pass the proof above but cost products stops the build here.
static_assert(split_products(core_first_second_split) + split_products(core_eight_split) +
                  split_products(core_outputs_2_7_split) ==
              33);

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

}  // namespace

}  // namespace QUELLMARK_BUILD
