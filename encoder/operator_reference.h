// Encoder stages written step by step with the saturating operators and nothing else.
// The encoder's plain shortcuts must give exactly these values: the checked build
// compares them value by value, the saturating fallbacks hand over to them, and the unit
// tests take their expected values from them. Slow and plain on purpose.
//
// Sections: the transform; region powers; window and fold; the normalization shift; the
// region coder and the rate control; categorization. Each build has its own copy (the
// build's namespace), so a checked build compares with its own operators.
#pragma once

#include "encoder/encoder.h"
#include "encoder/tables.h"

namespace QUELLMARK_BUILD::reference {

// ---- The transform

// An input scaled by the frame's normalization shift (left for shift > 0, right for < 0).
inline Fix16 scaled(Fix16 x, Fix16 shift) { return shl(x, shift); }

// The two outputs of a butterfly: the halved sum and the halved difference of a pair.
inline Fix16 halved_sum(Fix16 a, Fix16 d) { return extract_l(L_shr(L_add(a, d), 1)); }
inline Fix16 halved_difference(Fix16 a, Fix16 d) { return extract_l(L_shr(L_sub(a, d), 1)); }

// One butterfly stage of block length L: the halved sums of the even-odd pairs to the
// front of each block, the halved differences to the back in reverse order.
inline void butterfly_stage(const Fix16* in, Fix16* out, int length) {
    for (int b = 0; b < 640; b += length) {
        for (int k = 0; k < length / 2; ++k) {
            out[b + k] = halved_sum(in[b + 2 * k], in[b + 2 * k + 1]);
            out[b + length - 1 - k] = halved_difference(in[b + 2 * k], in[b + 2 * k + 1]);
        }
    }
}

// The six butterfly stages: v, scaled by shift, to the 64 groups of ten that the core
// transforms.
inline void butterflies(const Fix16 v[640], Fix16 shift, Fix16 out[640]) {
    Fix16 in[640];
    for (int i = 0; i < 640; ++i) in[i] = scaled(v[i], shift);
    for (int length = 640; length >= 20; length /= 2) {
        butterfly_stage(in, out, length);
        for (int i = 0; i < 640; ++i) in[i] = out[i];
    }
}

// Output k of the core for one group u of ten values.
inline Fix16 core_output(const Fix16* u, int k) {
    Fix32 acc = L_mult(core_matrix[k], u[0]);
    for (int i = 1; i < 10; ++i) acc = L_mac(acc, core_matrix[10 * i + k], u[i]);
    return round(acc);
}

inline void core(const Fix16 in[640], Fix16 out[640]) {
    for (int g = 0; g < 640; g += 10) {
        for (int k = 0; k < 10; ++k) out[g + k] = core_output(in + g, k);
    }
}

// One rotated value, round(c p + s q).
inline Fix16 rotated(Fix16 c, Fix16 p, Fix16 s, Fix16 q) { return round(L_add(L_mult(c, p), L_mult(s, q))); }

// One rotation stage of block length L with its table of (c, s) pairs: position n of
// the block's first half p and second half q gives output n and output L - 1 - n,
// rotated by (c, -s) and (s, c) at even n, by (c, s) and (s, -c) at odd n.
inline void rotation_stage(const Fix16* in, Fix16* out, const Fix16* table, int length) {
    for (int b = 0; b < 640; b += length) {
        const Fix16* p = in + b;
        const Fix16* q = in + b + length / 2;
        for (int n = 0; n < length / 2; ++n) {
            const Fix16 c = table[2 * n];
            const Fix16 s = table[2 * n + 1];
            const bool even = n % 2 == 0;
            out[b + n] = rotated(c, p[n], even ? negate(s) : s, q[n]);
            out[b + length - 1 - n] = rotated(s, p[n], even ? c : negate(c), q[n]);
        }
    }
}

// The six rotation stages that merge the core's groups into the 640 coefficients.
inline void rotations(const Fix16 core_output[640], Fix16 c[640]) {
    const Fix16* const tables[6] = {rotation_20, rotation_40, rotation_80, rotation_160, rotation_320, rotation_640};
    Fix16 in[640];
    for (int i = 0; i < 640; ++i) in[i] = core_output[i];
    for (int r = 0; r < 6; ++r) {
        rotation_stage(in, c, tables[r], 20 << r);
        for (int i = 0; i < 640; ++i) in[i] = c[i];
    }
}

inline void dct_iv_640(const Fix16 v[640], Fix16 shift, Fix16 c[640]) {
    Fix16 split[640];
    Fix16 transformed[640];
    butterflies(v, shift, split);
    core(split, transformed);
    rotations(transformed, c);
}

// ---- Region powers

// The energy of one region of 20 coefficients: the sum of their exact squares, which
// saturates at 0x7FFFFFFF.
inline Fix32 region_energy(const Fix16 coefs[REGION_SIZE]) {
    Fix32 energy = 0;
    for (int i = 0; i < REGION_SIZE; ++i) energy = L_add(energy, L_mult0(coefs[i], coefs[i]));
    return energy;
}

// The raw power index of one region of 20 coefficients.
inline Fix16 raw_power_index(const Fix16 coefs[REGION_SIZE], Fix16 norm_shift) {
    Fix32 energy = region_energy(coefs);
    Fix16 exponent = 0;
    while ((energy & 0x7FFF0000) != 0) {
        energy = L_shr(energy, 1);
        exponent = add(exponent, 1);
    }
    Fix32 t = L_sub(energy, 32767);
    Fix16 g = add(exponent, 15);
    while (t <= 0 && g >= 0) {
        energy = L_shl(energy, 1);
        t = L_sub(energy, 32767);
        exponent = sub(exponent, 1);
        g = add(exponent, 15);
    }
    if (L_sub(L_shr(energy, 1), 28963) >= 0) exponent = add(exponent, 1);
    return extract_l(L_sub(L_add(L_sub(exponent, static_cast<Fix16>(2 * norm_shift)), 35), 24));
}

// Raw indices to coded ones, in place: the constraint between neighbours, the clamps and
// the differential codes. Returns the total code length.
inline Fix16 code_region_powers(Fix16 idx[MAX_REGIONS], int region_count, RegionPowerCodes& codes) {
    for (int r = region_count - 2; r >= 0; --r) {
        const Fix16 t = sub(idx[r + 1], 11);
        if (sub(idx[r], t) < 0) idx[r] = t;
    }
    if (sub(idx[0], -6) < 0) idx[0] = -6;
    if (sub(idx[0], 24) > 0) idx[0] = 24;
    for (int r = 1; r < region_count; ++r) {
        if (sub(idx[r], -15) < 0) idx[r] = -15;
        if (sub(idx[r], 24) > 0) idx[r] = 24;
    }
    codes.power_code[0] = static_cast<std::uint16_t>(add(idx[0], 7));
    codes.power_code_len[0] = 5;
    Fix16 bits_total = 5;
    for (int r = 1; r < region_count; ++r) {
        const Fix16 previous = idx[r - 1];
        Fix16 column = add(sub(idx[r], previous), 12);
        if (column < 0) column = 0;
        idx[r] = sub(add(column, previous), 12);
        codes.power_code_len[r] = power_diff_len_table[r][column];
        codes.power_code[r] = power_diff_code_table[r][column];
        bits_total = add(bits_total, codes.power_code_len[r]);
    }
    return bits_total;
}

// A coefficient of a region scaled down by down_shift on re-basing.
inline Fix16 rebased_coefficient(Fix16 c, Fix16 down_shift) {
    return extract_h(L_shr(L_add(L_deposit_h(c), 32768), down_shift));
}

// ---- Window and fold

// Value i (0 .. 639) of the previous frame h and the current frame x windowed and folded:
// the previous frame's two samples either side of its middle summed, the current frame's
// mirrored sample subtracted.
inline Fix16 folded_value(const Fix16 h[640], const Fix16 x[640], int i) {
    if (i < 320) {
        return round(L_mac(L_mult(analysis_window[319 - i], h[319 - i]), analysis_window[320 + i], h[320 + i]));
    }
    const int k = i - 320;
    return round(L_mac(L_mult(analysis_window[639 - k], x[k]), negate(analysis_window[k]), x[639 - k]));
}

// ---- The normalization shift

// The largest abs_s of a frame's 640 values, and the sum of them all.
inline Fix16 largest_abs_s(const Fix16 v[640]) {
    Fix16 largest = 0;
    for (int k = 0; k < 640; ++k) {
        const Fix16 a = abs_s(v[k]);
        if (sub(a, largest) > 0) largest = a;
    }
    return largest;
}

inline Fix32 abs_s_sum(const Fix16 v[640]) {
    Fix32 sum = 0;
    for (int k = 0; k < 640; ++k) sum = L_add(sum, abs_s(v[k]));
    return sum;
}

// ---- The region coder

// The quantizer scale of a category and quantizer index: quant_scale above the two bits
// of quant_scale_frac.
inline Fix32 quantizer_scale(int category, Fix16 quant_index) {
    const Fix32 scale = L_shr(L_mult(step_inverse[category], rms_inverse[quant_index]), 1);
    return L_shr(L_add(scale, 4096), 13);
}

inline int quant_scale_frac(int category, Fix16 quant_index) { return quantizer_scale(category, quant_index) & 3; }

// The quantization level of coefficient x before its 16-bit extraction. The region coder
// requires it to fit 16 bits (the frame encoder's are at most 45).
inline Fix32 unextracted_level(int category, Fix16 quant_index, Fix16 x) {
    const Fix32 scale = quantizer_scale(category, quant_index);
    const Fix16 quant_scale_frac = static_cast<Fix16>(scale & 3);
    const Fix16 quant_scale = extract_l(L_shr(scale, 2));
    const Fix16 a = abs_s(x);
    const Fix32 main = L_shr(L_mult(a, quant_scale), 1);
    Fix32 low = extract_l(L_mult(a, quant_scale_frac)) >> 1;
    low = extract_l(L_add(low, level_offset_frac[category])) >> 2;
    return L_shr(L_add(L_add(main, level_offset[category]), low), 13);
}

// The quantization level of coefficient x (before the clamp to max_level).
inline Fix16 level(int category, Fix16 quant_index, Fix16 x) {
    return extract_l(unextracted_level(category, quant_index, x));
}

// The level as the vector index takes it: a level above max_level is clamped to it.
inline Fix16 clamped_level(int category, Fix16 quant_index, Fix16 x) {
    Fix16 value = level(category, quant_index, x);
    if (value != 0 && sub(value, max_level[category]) > 0) value = max_level[category];
    return value;
}

// The sum of the region counts, as the rate control keeps it.
inline Fix16 total_region_bits(const Fix16 region_bit_count[MAX_REGIONS], int region_count) {
    Fix16 total = 0;
    for (int r = 0; r < region_count; ++r) total = add(total, region_bit_count[r]);
    return total;
}

// ---- Categorization

// The budget: above the pivot (640 bits, 320 for 14 regions) five eighths of the excess.
inline Fix16 category_budget(Fix16 bits_left, Fix16 pivot) {
    const Fix16 t = sub(bits_left, pivot);
    return t > 0 ? add(pivot, shr(wrap16(t * 5), 3)) : bits_left;
}

// A region's category at an offset: half the gap, limited to 0 .. 7.
inline Fix16 limited_category(Fix16 offset, Fix16 power_idx) {
    Fix16 category = shr(sub(offset, power_idx), 1);
    if (category < 0) category = 0;
    if (category > 7) category = 7;
    return category;
}

// The estimated bits of all regions at an offset.
inline Fix16 offset_estimate(const Fix16 region_power_idx[MAX_REGIONS], int region_count, Fix16 offset) {
    Fix16 estimate = 0;
    for (int r = 0; r < region_count; ++r) {
        estimate = add(estimate, category_bit_estimate[limited_category(offset, region_power_idx[r])]);
    }
    return estimate;
}

inline Fix16 category_bias(Fix16 offset, Fix16 power_idx, int category) {
    return sub(sub(offset, power_idx), shl(static_cast<Fix16>(category), 1));
}

// The region a rich step takes: the smallest bias, the lowest region among equals; with
// no region above category 0, the one before (never in the frames coded here:
// balance_sides_never_run_out in categorization.cpp proves it at compile time).
inline int rich_choice(Fix16 offset, const Fix16 region_power_idx[MAX_REGIONS], const int category[MAX_REGIONS],
                       int region_count, int previous) {
    Fix16 best = 99;
    int region = previous;
    for (int r = 0; r < region_count; ++r) {
        if (category[r] <= 0) continue;
        const Fix16 bias = category_bias(offset, region_power_idx[r], category[r]);
        if (sub(bias, best) < 0) {
            best = bias;
            region = r;
        }
    }
    return region;
}

// The region a lean step takes: the largest bias, the highest region among equals; with
// no region below category 7, the one before (never in the frames coded here, as above).
inline int lean_choice(Fix16 offset, const Fix16 region_power_idx[MAX_REGIONS], const int category[MAX_REGIONS],
                       int region_count, int previous) {
    Fix16 best = -99;
    int region = previous;
    for (int r = region_count - 1; r >= 0; --r) {
        if (category[r] >= 7) continue;
        const Fix16 bias = category_bias(offset, region_power_idx[r], category[r]);
        if (sub(bias, best) > 0) {
            best = bias;
            region = r;
        }
    }
    return region;
}

// The whole offset search: six bisection trials.
inline CategoryOffset find_category_offset(const Fix16 region_power_idx[MAX_REGIONS], int region_count,
                                           Fix16 bits_left) {
    CategoryOffset result;
    result.category_budget = category_budget(bits_left, static_cast<Fix16>(region_count == 14 ? 320 : 640));
    const Fix16 threshold = sub(result.category_budget, 32);
    Fix16 answer = -32;
    Fix16 trial = 0;
    for (Fix16 step = 32; step > 0; step = shr(step, 1)) {
        trial = add(answer, step);
        if (sub(offset_estimate(region_power_idx, region_count, trial), threshold) < 0) trial = answer;
        answer = trial;
    }
    result.category_offset = trial;
    result.offset_estimate = offset_estimate(region_power_idx, region_count, trial);
    return result;
}

// The whole balance search: categorization 0 and the balance order, step by step. The
// categories stay within 0 .. 7 because each step finds a region (see rich_choice).
inline void build_balance_order(const Fix16 region_power_idx[MAX_REGIONS], int region_count, CategoryOffset offset,
                                Fix16 region_category[MAX_REGIONS], Fix16 balance_order[MAX_CATEGORIZATIONS - 1]) {
    const int count = categorization_count(region_count);
    int rich_category[MAX_REGIONS];
    int lean_category[MAX_REGIONS];
    Fix16 bits = 0;
    for (int r = 0; r < region_count; ++r) {
        rich_category[r] = lean_category[r] = limited_category(offset.category_offset, region_power_idx[r]);
        bits = add(bits, category_bit_estimate[rich_category[r]]);
    }
    Fix16 rich_bits = bits;
    Fix16 lean_bits = bits;
    Fix16 balance_work[2 * MAX_CATEGORIZATIONS];
    int rich_cursor = count;
    int lean_cursor = count;
    int rich_region = 0;
    int lean_region = 0;
    for (int step = 0; step < count - 1; ++step) {
        if (sub(add(rich_bits, lean_bits), shl(offset.category_budget, 1)) <= 0) {
            rich_region = rich_choice(offset.category_offset, region_power_idx, rich_category, region_count, rich_region);
            balance_work[--rich_cursor] = static_cast<Fix16>(rich_region);
            rich_bits = sub(rich_bits, category_bit_estimate[rich_category[rich_region]]);
            --rich_category[rich_region];
            rich_bits = add(rich_bits, category_bit_estimate[rich_category[rich_region]]);
        } else {
            lean_region = lean_choice(offset.category_offset, region_power_idx, lean_category, region_count, lean_region);
            balance_work[lean_cursor++] = static_cast<Fix16>(lean_region);
            lean_bits = sub(lean_bits, category_bit_estimate[lean_category[lean_region]]);
            ++lean_category[lean_region];
            lean_bits = add(lean_bits, category_bit_estimate[lean_category[lean_region]]);
        }
    }
    for (int r = 0; r < region_count; ++r) region_category[r] = static_cast<Fix16>(rich_category[r]);
    for (int i = 0; i < count - 1; ++i) balance_order[i] = balance_work[rich_cursor + i];
}

}  // namespace QUELLMARK_BUILD::reference
