// Encoder stages written step by step with the saturating operators and nothing else.
// The encoder's plain shortcuts must give exactly these values: the checked build
// compares them value by value, the saturating fallbacks hand over to them, and the unit
// tests take their expected values from them. Slow and plain on purpose.
//
// Sections: the transform; region powers; the region coder. Each build has its own copy
// (the build's namespace), so a checked build compares with its own operators.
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

// The raw power index of one region of 20 coefficients.
inline Fix16 raw_power_index(const Fix16 coefs[REGION_SIZE], Fix16 norm_shift) {
    Fix32 energy = 0;
    for (int i = 0; i < REGION_SIZE; ++i) energy = L_add(energy, L_mult0(coefs[i], coefs[i]));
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

// A coefficient of a region scaled down by down_shift on re-basing.
inline Fix16 rebased_coefficient(Fix16 c, Fix16 down_shift) {
    return extract_h(L_shr(L_add(L_deposit_h(c), 32768), down_shift));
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

}  // namespace QUELLMARK_BUILD::reference
