// Plain-arithmetic shortcuts, checked against the saturating operators.
//
// Where a bound proves that no operator can saturate, the encoder computes a value in
// plain arithmetic instead of the operator chain. In the checked build
// (QUELLMARK_CHECKED defined, the `checked` preset) every such value is computed a
// second time with the saturating operators; a different value, or a saturation on
// the way, aborts with the stage and both values. In every other build the check
// compiles to nothing, so the shipped code is unchanged.
//
// Usage, right after the plain value is known:
//     v[i] = static_cast<Fix16>((2 * acc + 32768) >> 16);
//     QUELLMARK_CHECK_SHORTCUT("window and fold", v[i], round(L_mac(L_mult(a, b), c, d)));
// The saturating expression is evaluated only in the checked build.
//
// QUELLMARK_CHECK_SAME_VALUE is the same check for fast code that reproduces a
// saturation itself (the energy sum of a full-scale region, say): the values must
// agree, and the saturating expression may saturate.
#pragma once

#include <cstdint>

#include "fixedpoint/basic_operators.h"

namespace QUELLMARK_BUILD {

#ifdef QUELLMARK_CHECKED
inline constexpr bool checked_build = true;
#else
inline constexpr bool checked_build = false;
#endif

// Prints the stage, the expression and both values to the error stream, then aborts.
[[noreturn]] void shortcut_mismatch(const char* stage, const char* expression, std::int64_t plain_value,
                                    std::int64_t saturating_value, bool saturated);

}  // namespace QUELLMARK_BUILD

#ifdef QUELLMARK_CHECKED
#define QUELLMARK_CHECK_SHORTCUT_(stage, plain_expression, saturating_expression, may_saturate)              \
    do {                                                                                                     \
        const int quellmark_saved_flag_ = ::QUELLMARK_BUILD::saturation_flag;                                \
        ::QUELLMARK_BUILD::saturation_flag = 0;                                                              \
        const std::int64_t quellmark_saturating_ = (saturating_expression);                                  \
        const bool quellmark_saturated_ = ::QUELLMARK_BUILD::saturation_flag != 0;                          \
        ::QUELLMARK_BUILD::saturation_flag = quellmark_saved_flag_;                                          \
        const std::int64_t quellmark_plain_ = (plain_expression);                                            \
        if (quellmark_plain_ != quellmark_saturating_ || (quellmark_saturated_ && !(may_saturate))) {       \
            ::QUELLMARK_BUILD::shortcut_mismatch(stage, #plain_expression, quellmark_plain_,                 \
                                                 quellmark_saturating_, quellmark_saturated_);               \
        }                                                                                                    \
    } while (false)
#define QUELLMARK_CHECK_SHORTCUT(stage, plain_expression, saturating_expression) \
    QUELLMARK_CHECK_SHORTCUT_(stage, plain_expression, saturating_expression, false)
#define QUELLMARK_CHECK_SAME_VALUE(stage, plain_expression, saturating_expression) \
    QUELLMARK_CHECK_SHORTCUT_(stage, plain_expression, saturating_expression, true)
#else
// Not evaluated (sizeof), so no code; but what the check would read counts as used, so
// that the values and helpers that only the checks read draw no warning.
#define QUELLMARK_CHECK_SHORTCUT(stage, plain_expression, saturating_expression) \
    do {                                                                         \
        (void)sizeof(plain_expression);                                          \
        (void)sizeof(saturating_expression);                                     \
    } while (false)
#define QUELLMARK_CHECK_SAME_VALUE(stage, plain_expression, saturating_expression) \
    QUELLMARK_CHECK_SHORTCUT(stage, plain_expression, saturating_expression)
#endif
