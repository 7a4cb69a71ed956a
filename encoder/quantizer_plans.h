// The region quantizer's plans: for each category and quantizer index, the constants from
// which the region coder finds a coefficient's level without the operators, the steps
// that find it, and the compile-time proofs that run those steps. Part of
// region_coder.cpp, which includes it once.
//
// The level of a coefficient of magnitude a is computed by the operators in two parts,
// a * quant_scale in Q13 and the fractional product a * quant_scale_frac cut to 16 bits.
// Without that cut the two parts are one product, the uncut level
// (a * scale + offset) >> 15, with scale = 4 quant_scale + quant_scale_frac and the
// offset in Q15. The cut lowers the level by exactly one per wrap of the fractional
// product, and it only wraps for magnitudes from 16384 / quant_scale_frac on; for every
// category and quantizer index the frame encoder passes, the level there is so far above
// max_level that the clamp hides the difference. At such (category, index) pairs the
// uncut level, clamped, is exact (uncut_levels_exact, checked below for all 64 indices);
// the others, from index 45 on, take their levels from the operators.
//
// The coder needs the levels only after the clamp to max_level, which it finds without a
// branch: by one product (categories 0 to 2), or by comparing the magnitude with the
// largest magnitude below each level (the coarse categories 3 to 6, max_level up to 4),
// without a product.
#pragma once

#include <cstdint>

#include "encoder/encoder.h"
#include "encoder/tables.h"

namespace QUELLMARK_BUILD {

namespace {

// The quantizer scale (step * rms + 4096) >> 13 of a category and quantizer index:
// quant_scale in its upper bits, quant_scale_frac in its two low bits.
constexpr Fix32 quantizer_scale(int category, int quant_index) {
    return (Fix32{step_inverse[category]} * rms_inverse[quant_index] + 4096) >> 13;
}

// The dead-zone offset in Q15.
constexpr Fix32 rounding_offset(int category) { return 4 * level_offset[category] + level_offset_frac[category]; }

// The level before the clamp, without the cut of the fractional product.
constexpr Fix32 uncut_level(int category, int quant_index, Fix32 magnitude) {
    return static_cast<Fix32>((std::int64_t{magnitude} * quantizer_scale(category, quant_index) +
                               rounding_offset(category)) >> 15);
}

// The coarse categories compare magnitudes; the others multiply.
constexpr int LARGEST_COMPARED_LEVEL = 4;
constexpr bool compares_magnitudes(int category) { return max_level[category] <= LARGEST_COMPARED_LEVEL; }

// Above every magnitude: a level no coefficient reaches.
constexpr std::uint32_t UNREACHED = 0xFFFFFFFFu;

constexpr std::uint32_t lane_pair(Fix32 value) { return (static_cast<std::uint32_t>(value) & 0xFFFF) * 0x10001u; }

// The largest magnitude whose uncut level is below level (UNREACHED where every magnitude's
// is): magnitudes above it have at least that level.
constexpr std::uint32_t level_limit(int category, int quant_index, int level) {
    const Fix32 needed = 32768 * level - rounding_offset(category);
    const Fix32 scale = quantizer_scale(category, quant_index);
    const Fix32 start = scale > 0 ? (needed + scale - 1) / scale : 32768;
    return start <= 32767 ? static_cast<std::uint32_t>(start - 1) : UNREACHED;
}

// The clamped level is min(uncut level, max_level) for every magnitude 0 .. 32767 when,
// from each magnitude where the fractional product wraps once more (k times in all), the
// uncut level is at least max_level + k; and -32768, whose magnitude the operators take
// as 32767, gives the same clamped level at 32768.
constexpr bool uncut_levels_exact(int category, int quant_index) {
    const Fix32 frac = quantizer_scale(category, quant_index) & 3;
    const Fix32 top = max_level[category];
    for (Fix32 wraps = 1; frac > 0; ++wraps) {
        const Fix32 first = (32768 * wraps - 16384 + frac - 1) / frac;
        if (first > 32767) break;
        if (uncut_level(category, quant_index, first) < top + wraps) return false;
    }
    const Fix32 at_32767 = uncut_level(category, quant_index, 32767);
    const Fix32 at_32768 = uncut_level(category, quant_index, 32768);
    return (at_32767 < top ? at_32767 : top) == (at_32768 < top ? at_32768 : top);
}

// ---- The scalar coder's plans

// 32 bytes, so that a plan's address is a shift of its index.
struct QuantizerPlan {
    bool uncut_levels_exact;
    std::uint32_t scale;
    // The level limits doubled (UNREACHED stays), for 2|x|: the level is the number of
    // them below it, each comparison's carry added straight into the level.
    std::uint32_t doubled_limit[LARGEST_COMPARED_LEVEL];
    // |x| is at most the first level limit exactly when x + zero_offset, read unsigned, is
    // below zero_span: one comparison without taking the magnitude.
    std::uint32_t zero_offset;
    std::uint32_t zero_span;
};

struct QuantizerPlans {
    QuantizerPlan plan[7][64];
};

constexpr QuantizerPlans make_quantizer_plans() {
    QuantizerPlans plans{};
    for (int category = 0; category < 7; ++category) {
        for (int index = 0; index < 64; ++index) {
            QuantizerPlan& plan = plans.plan[category][index];
            plan.uncut_levels_exact = uncut_levels_exact(category, index);
            plan.scale = static_cast<std::uint32_t>(quantizer_scale(category, index));
            for (int level = 1; level <= LARGEST_COMPARED_LEVEL; ++level) {
                const std::uint32_t limit = level_limit(category, index, level);
                plan.doubled_limit[level - 1] = limit != UNREACHED ? 2 * limit : UNREACHED;
            }
            const std::uint32_t first_limit = level_limit(category, index, 1);
            plan.zero_offset = first_limit != UNREACHED ? first_limit : 32768u;
            plan.zero_span = first_limit != UNREACHED ? 2 * first_limit + 1 : UNREACHED;
        }
    }
    return plans;
}

inline constexpr QuantizerPlans quantizer_plans = make_quantizer_plans();
static_assert(sizeof(QuantizerPlan) == 32);

// The steps by which the scalar coder finds levels from a plan (it calls these very
// functions; the proof below runs them).

// Whether x has level 0: |x| at most the first level limit, one unsigned comparison.
constexpr bool has_zero_level(std::uint32_t zero_offset, std::uint32_t zero_span, Fix32 x) {
    return static_cast<std::uint32_t>(x) + zero_offset < zero_span;
}

// The clamped level of x from one product of its magnitude (-32768 gives 32768).
template <int Category>
constexpr int multiplied_level(std::uint32_t scale, Fix32 x) {
    const Fix32 sign = x >> 31;  // -1 below zero
    const std::uint32_t a = static_cast<std::uint32_t>((x ^ sign) - sign);
    const std::uint32_t uncut = (a * scale + static_cast<std::uint32_t>(rounding_offset(Category))) >> 15;
    return static_cast<int>(uncut < max_level[Category] ? uncut : max_level[Category]);
}

// 2|x|, or 2|x| - 1 below zero: the doubled coefficient's ones' complement there, 2x XOR
// sign, which is above 2 limit exactly when |x| is above limit (no correction of the
// complement, no subtraction for the magnitude).
constexpr std::uint32_t twice_magnitude(Fix32 x) {
    return (static_cast<std::uint32_t>(x) * 2) ^ static_cast<std::uint32_t>(x >> 31);
}

// index plus the clamped level of a coefficient whose twice_magnitude is doubled (at most
// LevelCount levels): the number of doubled limits below it, each comparison's carry added
// straight in.
template <int LevelCount>
constexpr int add_compared_level(int index, const std::uint32_t (&doubled_limit)[LARGEST_COMPARED_LEVEL],
                                 std::uint32_t doubled) {
#pragma GCC unroll 4
    for (int l = 0; l < LevelCount; ++l) index += doubled_limit[l] < doubled ? 1 : 0;
    return index;
}

// The proof. Each step above is a function of x that steps up with |x| on each side of
// zero, as the clamped uncut level does (of |x|, -32768 taken as 32767). Two such
// functions that agree on both sides of every step of one of them, and at the ends of
// each side, agree everywhere. So each step runs at both sides of every level limit (each
// limit first checked against uncut_level), on both signs, and at 0, -1, 32767 and
// -32768, for every category and index whose levels the coder takes from its plan: a
// limit off by one in the plans stops the build.
constexpr int clamped_uncut_level(int category, int quant_index, Fix32 x) {
    const Fix32 magnitude = x >= 0 ? x : x > -32768 ? -x : 32767;
    const Fix32 level = uncut_level(category, quant_index, magnitude);
    return level < max_level[category] ? level : max_level[category];
}

template <int Category>
constexpr bool plan_steps_give_level(const QuantizerPlan& plan, int quant_index, Fix32 x) {
    const int level = clamped_uncut_level(Category, quant_index, x);
    if (has_zero_level(plan.zero_offset, plan.zero_span, x) != (level == 0)) return false;
    if constexpr (!compares_magnitudes(Category)) {
        return multiplied_level<Category>(plan.scale, x) == level;
    } else if constexpr (max_level[Category] == 1) {
        // The coder's sign digit at level 1: the top bit of x + zero_offset.
        return level == 0 || ((static_cast<std::uint32_t>(x) + plan.zero_offset) >> 31) == (x < 0 ? 1u : 0u);
    } else {
        return add_compared_level<max_level[Category]>(0, plan.doubled_limit, twice_magnitude(x)) == level;
    }
}

template <int Category>
constexpr bool plan_steps_exact() {
    for (int index = 0; index < 64; ++index) {
        const QuantizerPlan& plan = quantizer_plans.plan[Category][index];
        if (!plan.uncut_levels_exact) continue;
        Fix32 points[4 + 4 * max_level[Category]] = {0, -1, 32767, -32768};
        int count = 4;
        for (int level = 1; level <= max_level[Category]; ++level) {
            const std::uint32_t limit = level_limit(Category, index, level);
            if (limit == UNREACHED) {
                if (clamped_uncut_level(Category, index, 32767) >= level) return false;
                continue;
            }
            const Fix32 below = static_cast<Fix32>(limit);
            if (clamped_uncut_level(Category, index, below) >= level) return false;
            if (clamped_uncut_level(Category, index, below + 1) < level) return false;
            points[count++] = below;
            points[count++] = below + 1;
            points[count++] = -below;
            points[count++] = -below - 1;
        }
        for (int p = 0; p < count; ++p) {
            if (!plan_steps_give_level<Category>(plan, index, points[p])) return false;
        }
    }
    return true;
}
static_assert(plan_steps_exact<0>() && plan_steps_exact<1>() && plan_steps_exact<2>() && plan_steps_exact<3>() &&
              plan_steps_exact<4>() && plan_steps_exact<5>() && plan_steps_exact<6>());

// The product of a magnitude (up to 32768) and the largest scale, with the offset, fits
// 32 unsigned bits: multiplied_level cannot wrap.
constexpr bool products_fit_32_bits() {
    for (int category = 0; category < 7; ++category) {
        const std::int64_t largest = 32768LL * quantizer_scale(category, 0) + rounding_offset(category);
        if (largest > 0xFFFFFFFFLL) return false;
    }
    return true;
}
static_assert(products_fit_32_bits());

// Every index the frame encoder passes takes its levels from the plans.
constexpr bool frame_indices_uncut_exact() {
    for (int category = 0; category < 7; ++category) {
        for (int index = LOWEST_QUANT_INDEX; index <= HIGHEST_QUANT_INDEX; ++index) {
            if (!quantizer_plans.plan[category][index].uncut_levels_exact) return false;
        }
    }
    return true;
}
static_assert(frame_indices_uncut_exact());

// ---- The SSE2 coder's plans
//
// The same for the SSE2 coder, each value a pair of 16-bit lanes (one 32-bit load to
// broadcast): magnitudes above level_limit[l - 1] have at least level l (compared
// categories); the multiplied categories cap the magnitude at cap (the first at
// max_level, so that levels fit 16 bits) and split the scale at bit 15, the low part
// beside the offset.
struct alignas(32) LanePlan {
    std::uint32_t level_limit[LARGEST_COMPARED_LEVEL];
    std::uint32_t cap;
    std::uint32_t scale_low_and_offset;
    std::uint32_t scale_high;
};

struct LanePlans {
    LanePlan plan[7][64];
};

constexpr LanePlans make_lane_plans() {
    LanePlans plans{};
    for (int category = 0; category < 7; ++category) {
        for (int index = 0; index < 64; ++index) {
            LanePlan& plan = plans.plan[category][index];
            for (int level = 0; level < LARGEST_COMPARED_LEVEL; ++level) {
                const std::uint32_t limit = level_limit(category, index, level + 1);
                plan.level_limit[level] = lane_pair(limit != UNREACHED ? limit : 32767);
            }
            const Fix32 scale = quantizer_scale(category, index);
            const Fix32 cap = scale > 0 ? (32768 * max_level[category] - rounding_offset(category) + scale - 1) / scale : 32767;
            plan.cap = lane_pair(cap < 32767 ? cap : 32767);
            plan.scale_low_and_offset = static_cast<std::uint32_t>(rounding_offset(category)) << 16 | (scale & 32767);
            plan.scale_high = lane_pair(scale >> 15);
        }
    }
    return plans;
}

inline constexpr LanePlans lane_plans = make_lane_plans();

// The SSE2 coder's levels of the multiplied categories: min(a, cap) times the low part
// of the scale plus the offset in a 32-bit lane, shifted down, plus min(a, cap) times
// the high part; both parts and their sum fit 16 bits (a level of at most
// max_level + 3), and the level before the final min is at least max_level from cap on.
constexpr bool vector_levels_fit() {
    for (int category = 0; category < 7; ++category) {
        if (compares_magnitudes(category)) continue;
        for (int index = 0; index < 64; ++index) {
            if (!quantizer_plans.plan[category][index].uncut_levels_exact) continue;
            const LanePlan& plan = lane_plans.plan[category][index];
            const Fix32 cap = plan.cap & 0xFFFF;
            const Fix32 scale_high = plan.scale_high & 0xFFFF;
            const Fix32 scale_low = plan.scale_low_and_offset & 0xFFFF;
            if (cap > 32767 || scale_high > 2 || scale_low > 32767 || rounding_offset(category) > 32767) return false;
            if (scale_high * 32768 + scale_low != quantizer_scale(category, index)) return false;
            const Fix32 high = cap * scale_high;
            const Fix32 low = (cap * scale_low + rounding_offset(category)) >> 15;
            if (high + low > 32767) return false;
            if (cap < 32767 && high + low < max_level[category]) return false;
            if (high + low != uncut_level(category, index, cap)) return false;
        }
    }
    return true;
}
static_assert(vector_levels_fit());

}  // namespace

}  // namespace QUELLMARK_BUILD
