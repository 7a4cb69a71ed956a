// Saturating 16- and 32-bit fixed-point operators with the ITU-T basic-operator names.
//
// Every build of the encoder compiles this header inside its own namespace
// (QUELLMARK_BUILD), so each build gets its own inline copies and its own
// saturation_flag: the linker can never merge one build's copy into another's.
//
// Only well-defined C++ is used: sums and products are formed in a wider type and
// narrowed explicitly; narrowing conversions to signed types are modular in C++20.
#pragma once

#include <cstdint>

#ifndef QUELLMARK_BUILD
#error "QUELLMARK_BUILD must name the namespace of this encoder build"
#endif

namespace QUELLMARK_BUILD {

using Fix16 = std::int16_t;
using Fix32 = std::int32_t;

// Set to 1 by any operator that saturates; nothing clears or reads it.
extern int saturation_flag;

constexpr Fix32 FIX32_MAX = 2147483647;
constexpr Fix32 FIX32_MIN = -2147483647 - 1;

inline Fix16 saturate16(Fix32 value) {
    if (value > 32767) {
        saturation_flag = 1;
        return 32767;
    }
    if (value < -32768) {
        saturation_flag = 1;
        return -32768;
    }
    return static_cast<Fix16>(value);
}

inline Fix32 saturate32(std::int64_t value) {
    if (value > FIX32_MAX) {
        saturation_flag = 1;
        return FIX32_MAX;
    }
    if (value < FIX32_MIN) {
        saturation_flag = 1;
        return FIX32_MIN;
    }
    return static_cast<Fix32>(value);
}

inline Fix16 add(Fix16 a, Fix16 b) { return saturate16(Fix32{a} + b); }
inline Fix16 sub(Fix16 a, Fix16 b) { return saturate16(Fix32{a} - b); }

inline Fix16 negate(Fix16 a) { return a == -32768 ? Fix16{32767} : static_cast<Fix16>(-a); }
inline Fix16 abs_s(Fix16 a) {
    if (a == -32768) return 32767;
    return a < 0 ? static_cast<Fix16>(-a) : a;
}

inline Fix16 shr(Fix16 a, Fix16 n);

inline Fix16 shl(Fix16 a, Fix16 n) {
    if (n < 0) return shr(a, n < -16 ? Fix16{16} : static_cast<Fix16>(-n));
    if (n > 15) {
        if (a == 0) return 0;
        saturation_flag = 1;
        return a > 0 ? Fix16{32767} : Fix16{-32768};
    }
    // |a| * 2^15 fits 32 bits, so the exact product is at hand.
    return saturate16(Fix32{a} * (Fix32{1} << n));
}

inline Fix16 shr(Fix16 a, Fix16 n) {
    if (n < 0) return shl(a, n < -16 ? Fix16{16} : static_cast<Fix16>(-n));
    if (n >= 15) return a < 0 ? Fix16{-1} : Fix16{0};
    return static_cast<Fix16>(a >> n);
}

inline Fix32 L_mult(Fix16 a, Fix16 b) {
    const Fix32 product = Fix32{a} * b;
    if (product == 0x40000000) {  // only -32768 * -32768 overflows when doubled
        saturation_flag = 1;
        return FIX32_MAX;
    }
    return product * 2;
}

inline Fix32 L_mult0(Fix16 a, Fix16 b) { return Fix32{a} * b; }

inline Fix32 L_add(Fix32 a, Fix32 b) { return saturate32(std::int64_t{a} + b); }
inline Fix32 L_sub(Fix32 a, Fix32 b) { return saturate32(std::int64_t{a} - b); }
inline Fix32 L_mac(Fix32 acc, Fix16 a, Fix16 b) { return L_add(acc, L_mult(a, b)); }

inline Fix32 L_shr(Fix32 a, Fix16 n);

inline Fix32 L_shl(Fix32 a, Fix16 n) {
    if (n <= 0) return L_shr(a, n < -32 ? Fix16{32} : static_cast<Fix16>(-n));
    if (a == 0) return 0;
    // Repeated doubling saturates exactly when the full product leaves 32 bits;
    // any nonzero value shifted by 32 or more always does.
    if (n >= 32) return saturate32(a > 0 ? std::int64_t{FIX32_MAX} + 1 : std::int64_t{FIX32_MIN} - 1);
    return saturate32(std::int64_t{a} * (std::int64_t{1} << n));
}

inline Fix32 L_shr(Fix32 a, Fix16 n) {
    if (n < 0) return L_shl(a, n < -32 ? Fix16{32} : static_cast<Fix16>(-n));
    if (n > 30) return a < 0 ? -1 : 0;
    return a >> n;
}

inline Fix16 extract_l(Fix32 a) { return static_cast<Fix16>(a); }
inline Fix16 extract_h(Fix32 a) { return static_cast<Fix16>(a >> 16); }
inline Fix32 L_deposit_h(Fix16 a) { return Fix32{a} * 65536; }
inline Fix32 L_deposit_l(Fix16 a) { return Fix32{a}; }

// The fixed-point rounding extraction, not the floating-point library function.
inline Fix16 round(Fix32 a) { return extract_h(L_add(a, 32768)); }

inline Fix16 norm_s(Fix16 a) {
    if (a == 0) return 0;
    if (a == -1) return 15;
    Fix32 value = a < 0 ? Fix32{~a} : Fix32{a};
    Fix16 shifts = 0;
    while (value < 16384) {
        value *= 2;
        ++shifts;
    }
    return shifts;
}

// Plain two's-complement narrowing: it wraps and leaves saturation_flag alone.
inline Fix16 wrap16(Fix32 value) { return static_cast<Fix16>(value); }

}  // namespace QUELLMARK_BUILD
