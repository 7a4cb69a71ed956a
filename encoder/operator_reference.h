// Encoder stages written step by step with the saturating operators and nothing else.
// The encoder's plain shortcuts must give exactly these values: the checked build
// compares them value by value, the saturating fallbacks hand over to them, and the unit
// tests take their expected values from them. Slow and plain on purpose.
//
// Sections: the transform; region powers; window and fold; the normalization shift; the
// region coder. Each build has its own copy (the build's namespace), so a checked build
// compares with its own operators.
#pragma once

#include "encoder/encoder.h"
#include "encoder/tables.h"

namespace QUELLMARK_BUILD::reference {

// ---- The transform

// The six butterfly stages: v to the 64 groups of ten that the core transforms.
inline void butterflies(const Fix16 v[640], Fix16 out[640]) {
    Fix16 in[640];
    for (int i = 0; i < 640; ++i) in[i] = v[i];
    for (int length = 640; length >= 20; length /= 2) {
        for (int b = 0; b < 640; b += length) {
            for (int k = 0; k < length / 2; ++k) {
                const Fix16 a = in[b + 2 * k];
                const Fix16 d = in[b + 2 * k + 1];
                out[b + k] = extract_l(L_shr(L_add(a, d), 1));
                out[b + length - 1 - k] = extract_l(L_shr(L_sub(a, d), 1));
            }
        }
        for (int i = 0; i < 640; ++i) in[i] = out[i];
    }
}

inline void core(const Fix16 in[640], Fix16 out[640]) {
    for (int g = 0; g < 640; g += 10) {
        for (int k = 0; k < 10; ++k) {
            Fix32 acc = L_mult(core_matrix[k], in[g]);
            for (int i = 1; i < 10; ++i) acc = L_mac(acc, core_matrix[10 * i + k], in[g + i]);
            out[g + k] = round(acc);
        }
    }
}

inline void rotations(const Fix16 core_output[640], Fix16 c[640]) {
    const Fix16* const tables[6] = {rotation_20, rotation_40, rotation_80, rotation_160, rotation_320, rotation_640};
    Fix16 in[640];
    for (int i = 0; i < 640; ++i) in[i] = core_output[i];
    for (int r = 0; r < 6; ++r) {
        const int length = 20 << r;
        const Fix16* table = tables[r];
        for (int b = 0; b < 640; b += length) {
            const Fix16* p = in + b;
            const Fix16* q = in + b + length / 2;
            for (int m = 0; m < length / 4; ++m) {
                const Fix16 c0 = table[4 * m], s0 = table[4 * m + 1];
                const Fix16 c1 = table[4 * m + 2], s1 = table[4 * m + 3];
                c[b + 2 * m] = round(L_add(L_mult(c0, p[2 * m]), L_mult(negate(s0), q[2 * m])));
                c[b + length - 1 - 2 * m] = round(L_add(L_mult(s0, p[2 * m]), L_mult(c0, q[2 * m])));
                c[b + 2 * m + 1] = round(L_add(L_mult(c1, p[2 * m + 1]), L_mult(s1, q[2 * m + 1])));
                c[b + length - 2 - 2 * m] = round(L_add(L_mult(s1, p[2 * m + 1]), L_mult(negate(c1), q[2 * m + 1])));
            }
        }
        for (int i = 0; i < 640; ++i) in[i] = c[i];
    }
}

inline void dct_iv_640(const Fix16 v[640], Fix16 c[640]) {
    Fix16 split[640];
    Fix16 transformed[640];
    butterflies(v, split);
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

// The quantization level of coefficient x (before the clamp to max_level).
inline Fix16 level(int category, Fix16 quant_index, Fix16 x) {
    Fix32 scale = L_shr(L_mult(step_inverse[category], rms_inverse[quant_index]), 1);
    scale = L_shr(L_add(scale, 4096), 13);
    const Fix16 quant_scale_frac = static_cast<Fix16>(scale & 3);
    const Fix16 quant_scale = extract_l(L_shr(scale, 2));
    const Fix16 a = abs_s(x);
    const Fix32 main = L_shr(L_mult(a, quant_scale), 1);
    Fix32 low = extract_l(L_mult(a, quant_scale_frac)) >> 1;
    low = extract_l(L_add(low, level_offset_frac[category])) >> 2;
    return extract_l(L_shr(L_add(L_add(main, level_offset[category]), low), 13));
}

inline int quant_scale_frac(int category, Fix16 quant_index) {
    const Fix32 scale = L_shr(L_add(L_shr(L_mult(step_inverse[category], rms_inverse[quant_index]), 1), 4096), 13);
    return scale & 3;
}

}  // namespace QUELLMARK_BUILD::reference
