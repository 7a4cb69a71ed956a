// The region coder for the builds with SSE2: the levels of a whole region in registers
// (categories 0 to 2 by the product, 3 to 6 by comparisons), then each vector's key by
// multiply-adds of its digits: the signed key of categories 0 to 2 and 6, 32 vector_index
// + negative mask of categories 3 to 5. The codes are then appended as in the scalar
// coder. Every SSE2 build runs this code whatever its tuning. Part of region_coder.cpp,
// which includes it once and declares what it provides.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "encoder/operator_reference.h"
#include "encoder/quantizer_plans.h"
#include "encoder/region_words.h"
#include "fixedpoint/shortcut_check.h"

namespace QUELLMARK_BUILD {

namespace {

inline __m128i broadcast(std::uint32_t lane_pair) { return _mm_set1_epi32(static_cast<int>(lane_pair)); }

// |x| for eight coefficients, -32768 taken as 32767 (its clamped level is the same, as
// uncut_levels_exact checks).
inline __m128i saturated_magnitudes(__m128i x) { return _mm_max_epi16(x, _mm_subs_epi16(_mm_setzero_si128(), x)); }

// The scale the lane plan splits, against the operators' (checked build).
template <int Category>
inline void check_lane_scale([[maybe_unused]] const LanePlan& plan, [[maybe_unused]] Fix16 quant_index) {
    QUELLMARK_CHECK_SHORTCUT("region coder", static_cast<Fix32>((plan.scale_high & 0xFFFF) * 32768 + (plan.scale_low_and_offset & 0xFFFF)),
                             reference::quantizer_scale(Category, quant_index));
}

// The levels of eight coefficients (of the low four when LowHalf, the others then
// undefined).
template <int Category, bool LowHalf = false>
inline __m128i multiplied_levels(const LanePlan& plan, __m128i x) {
    const __m128i capped = _mm_min_epi16(saturated_magnitudes(x), broadcast(plan.cap));
    const __m128i low_scale_and_offset = broadcast(plan.scale_low_and_offset);
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i low_front = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(capped, ones), low_scale_and_offset), 15);
    const __m128i low_back =
        LowHalf ? low_front : _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(capped, ones), low_scale_and_offset), 15);
    const __m128i level = _mm_add_epi16(_mm_packs_epi32(low_front, low_back), _mm_mullo_epi16(capped, broadcast(plan.scale_high)));
    return _mm_min_epi16(level, _mm_set1_epi16(max_level[Category]));
}

// Categories 0 to 2: the levels by two exact 16-bit multiply-adds on the capped magnitude,
// the tails unrolled.
template <int Category>
Fix16 code_multiplied_region([[maybe_unused]] Fix16 quant_index, const Fix16* coefs, std::uint32_t* words) {
    const LanePlan& plan = lane_plans.plan[Category][quant_index];
    check_lane_scale<Category>(plan, quant_index);
    RegionWords out{words, 0, 32, 0};
    const __m128i front = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefs));
    const __m128i middle = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefs + 8));
    const __m128i back = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(coefs + 16));
    const __m128i level_front = multiplied_levels<Category>(plan, front);
    const __m128i level_middle = multiplied_levels<Category>(plan, middle);
    const __m128i level_back = multiplied_levels<Category, true>(plan, back);
    if constexpr (checked_build) {
        alignas(16) Fix16 levels[24];
        _mm_store_si128(reinterpret_cast<__m128i*>(levels), level_front);
        _mm_store_si128(reinterpret_cast<__m128i*>(levels + 8), level_middle);
        _mm_store_si128(reinterpret_cast<__m128i*>(levels + 16), level_back);
        for (int i = 0; i < REGION_SIZE; ++i) {
            QUELLMARK_CHECK_SHORTCUT("region coder", levels[i], reference::clamped_level(Category, quant_index, coefs[i]));
        }
    }
    // Digits 2 level + (below zero), keys d0 * 2 (max_level + 1) + d1 (levels fit 4 bits).
    constexpr int SIGNED_RADIX = 2 * (max_level[Category] + 1);
    static_assert(coefs_per_vector[Category] == 2);
    const __m128i weights = _mm_set1_epi32((1 << 16) | SIGNED_RADIX);
    const auto keys_of = [&](__m128i level, __m128i x) {
        return _mm_madd_epi16(_mm_add_epi16(_mm_add_epi16(level, level), _mm_srli_epi16(x, 15)), weights);
    };
    alignas(16) std::uint32_t keys[12];
    _mm_store_si128(reinterpret_cast<__m128i*>(keys), keys_of(level_front, front));
    _mm_store_si128(reinterpret_cast<__m128i*>(keys + 4), keys_of(level_middle, middle));
    _mm_store_si128(reinterpret_cast<__m128i*>(keys + 8), keys_of(level_back, back));
    const SignedCodes<Category>& codes = *signed_codes_of<Category>();
#pragma GCC unroll 10
    for (int n = 0; n < vectors_per_region[Category]; ++n) {
        const std::uint32_t entry = codes.entry[keys[n]];
        append_packed_code(out, entry);
    }
    return finish_region(out, words);
}

// Category 6: one vector of five per register, at lanes 0 .. 4 (the last at 3 .. 7, so
// that no load passes the region); digits 2 level + (below zero), weighted 4^(4 - i) and
// summed in pairs, then the four registers' sums added across.
template <int Category>
Fix16 code_one_level_region([[maybe_unused]] Fix16 quant_index, const Fix16* coefs, std::uint32_t* words) {
    static_assert(coefs_per_vector[Category] == 5 && max_level[Category] == 1);
    const LanePlan& plan = lane_plans.plan[Category][quant_index];
    check_lane_scale<Category>(plan, quant_index);
    RegionWords out{words, 0, 32, 0};
    const __m128i limit = broadcast(plan.level_limit[0]);
    const __m128i weights = _mm_setr_epi16(256, 64, 16, 4, 1, 0, 0, 0);
    const __m128i last_weights = _mm_setr_epi16(0, 0, 0, 256, 64, 16, 4, 1);
    const auto pair_sums = [&](const Fix16* at, __m128i lane_weights) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i nonzero = _mm_cmpgt_epi16(saturated_magnitudes(x), limit);  // -1 for level 1
        const __m128i digits = _mm_sub_epi16(_mm_sub_epi16(_mm_srli_epi16(x, 15), nonzero), nonzero);
        return _mm_madd_epi16(digits, lane_weights);
    };
    const __m128i sums0 = pair_sums(coefs, weights);
    const __m128i sums1 = pair_sums(coefs + 5, weights);
    const __m128i sums2 = pair_sums(coefs + 10, weights);
    const __m128i sums3 = pair_sums(coefs + 12, last_weights);
    const __m128i halves01 = _mm_add_epi32(_mm_unpacklo_epi32(sums0, sums1), _mm_unpackhi_epi32(sums0, sums1));
    const __m128i halves23 = _mm_add_epi32(_mm_unpacklo_epi32(sums2, sums3), _mm_unpackhi_epi32(sums2, sums3));
    alignas(16) std::uint32_t keys[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(keys),
                    _mm_add_epi32(_mm_unpacklo_epi64(halves01, halves23), _mm_unpackhi_epi64(halves01, halves23)));
    if constexpr (checked_build) {
        for (int i = 0; i < REGION_SIZE; ++i) {
            const int digit = static_cast<int>(keys[i / 5] >> (2 * (4 - i % 5))) & 3;
            QUELLMARK_CHECK_SHORTCUT("region coder", digit >> 1, reference::clamped_level(Category, quant_index, coefs[i]));
        }
    }
#pragma GCC unroll 10
    for (int n = 0; n < vectors_per_region[Category]; ++n) {
        const std::uint32_t entry = signed_codes_of<Category>()->entry[keys[n]];
        append_packed_code(out, entry);
    }
    return finish_region(out, words);
}

// Categories 3 to 5: levels by comparisons; each lane weighted so that a vector's sum is
// 32 vector_index + its negative coefficients (first in the highest bit), below 32768 in
// every lane.
template <int Category>
Fix16 code_compared_region([[maybe_unused]] Fix16 quant_index, const Fix16* coefs, std::uint32_t* words) {
    constexpr int LENGTH = coefs_per_vector[Category];
    constexpr int RADIX = max_level[Category] + 1;
    constexpr int LEVEL_LIMIT = max_level[Category];
    static_assert((LENGTH == 4 || LENGTH == 5) && LEVEL_LIMIT >= 2);
    const LanePlan& plan = lane_plans.plan[Category][quant_index];
    check_lane_scale<Category>(plan, quant_index);
    RegionWords out{words, 0, 32, 0};
    constexpr auto level_weight = [](int i) {
        int weight = 32;
        for (int k = i + 1; k < LENGTH; ++k) weight *= RADIX;
        return static_cast<std::int16_t>(weight);
    };
    constexpr auto sign_weight = [](int i) { return static_cast<std::int16_t>(1 << (LENGTH - 1 - i)); };
    static_assert(LEVEL_LIMIT * level_weight(0) + sign_weight(0) <= 32767);
    __m128i limits[LEVEL_LIMIT];
    for (int l = 0; l < LEVEL_LIMIT; ++l) limits[l] = broadcast(plan.level_limit[l]);
    const auto lane_values = [&](__m128i x, __m128i level_weights, __m128i sign_weights) {
        const __m128i a = saturated_magnitudes(x);
        __m128i minus_level = _mm_cmpgt_epi16(a, limits[0]);
        for (int l = 1; l < LEVEL_LIMIT; ++l) minus_level = _mm_add_epi16(minus_level, _mm_cmpgt_epi16(a, limits[l]));
        const __m128i level = _mm_sub_epi16(_mm_setzero_si128(), minus_level);
        return _mm_madd_epi16(_mm_add_epi16(_mm_mullo_epi16(level, level_weights),
                                            _mm_and_si128(_mm_srai_epi16(x, 15), sign_weights)),
                              _mm_set1_epi16(1));
    };
    int keys[5];
    if constexpr (LENGTH == 4) {
        // Two vectors per register; the pair sums of each vector added in the tail.
        const __m128i level_weights = _mm_setr_epi16(level_weight(0), level_weight(1), level_weight(2), level_weight(3),
                                                      level_weight(0), level_weight(1), level_weight(2), level_weight(3));
        const __m128i sign_weights = _mm_setr_epi16(sign_weight(0), sign_weight(1), sign_weight(2), sign_weight(3),
                                                     sign_weight(0), sign_weight(1), sign_weight(2), sign_weight(3));
        alignas(16) std::int32_t sums[12];
        _mm_store_si128(reinterpret_cast<__m128i*>(sums),
                        lane_values(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coefs)), level_weights, sign_weights));
        _mm_store_si128(reinterpret_cast<__m128i*>(sums + 4),
                        lane_values(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coefs + 8)), level_weights, sign_weights));
        _mm_store_si128(reinterpret_cast<__m128i*>(sums + 8),
                        lane_values(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(coefs + 16)), level_weights, sign_weights));
        for (int n = 0; n < 5; ++n) keys[n] = sums[2 * n] + sums[2 * n + 1];
    } else {
        // One vector per register, as in category 6.
        const __m128i level_weights = _mm_setr_epi16(level_weight(0), level_weight(1), level_weight(2), level_weight(3),
                                                      level_weight(4), 0, 0, 0);
        const __m128i sign_weights = _mm_setr_epi16(sign_weight(0), sign_weight(1), sign_weight(2), sign_weight(3),
                                                     sign_weight(4), 0, 0, 0);
        const __m128i last_level_weights = _mm_setr_epi16(0, 0, 0, level_weight(0), level_weight(1), level_weight(2),
                                                           level_weight(3), level_weight(4));
        const __m128i last_sign_weights = _mm_setr_epi16(0, 0, 0, sign_weight(0), sign_weight(1), sign_weight(2),
                                                          sign_weight(3), sign_weight(4));
        const auto load = [&](int at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefs + at)); };
        const __m128i sums0 = lane_values(load(0), level_weights, sign_weights);
        const __m128i sums1 = lane_values(load(5), level_weights, sign_weights);
        const __m128i sums2 = lane_values(load(10), level_weights, sign_weights);
        const __m128i sums3 = lane_values(load(12), last_level_weights, last_sign_weights);
        const __m128i halves01 = _mm_add_epi32(_mm_unpacklo_epi32(sums0, sums1), _mm_unpackhi_epi32(sums0, sums1));
        const __m128i halves23 = _mm_add_epi32(_mm_unpacklo_epi32(sums2, sums3), _mm_unpackhi_epi32(sums2, sums3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(keys),
                         _mm_add_epi32(_mm_unpacklo_epi64(halves01, halves23), _mm_unpackhi_epi64(halves01, halves23)));
    }
    const SignTable<LENGTH>& signs = sign_tables<LENGTH>;
#pragma GCC unroll 10
    for (int n = 0; n < vectors_per_region[Category]; ++n) {
        const int vector_index = keys[n] >> 5;
        const int negative = keys[n] & 31;
        if constexpr (checked_build) {
            int rest = vector_index;
            for (int i = LENGTH - 1; i >= 0; --i) {
                QUELLMARK_CHECK_SHORTCUT("region coder", rest % RADIX,
                                         reference::clamped_level(Category, quant_index, coefs[n * LENGTH + i]));
                rest /= RADIX;
            }
        }
        const VectorCode& code = vector_codes_of<Category>()->code[vector_index];
        const std::uint32_t sign_bits = signs.bits[code.sign_row + negative];
        append_packed_code(out, code.code_and_bits, sign_bits);
    }
    return finish_region(out, words);
}

}  // namespace

}  // namespace QUELLMARK_BUILD
