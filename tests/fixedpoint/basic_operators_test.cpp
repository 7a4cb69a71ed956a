// The saturating operators against their defining cases, including which ones set the flag.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fixedpoint/basic_operators.h"

namespace {

using namespace quellmark_native;

// One operator call held as a closure, so that the flag can be cleared just before it runs.
// Results of the 16-bit operators widen to Fix32 through the closure's return type. sets_flag says
// whether saturation_flag must read 1 afterwards.
struct OperatorCase {
    std::string name;
    std::function<Fix32()> apply;
    Fix32 expected;
    bool sets_flag;
};

// Each case pins one defining boundary. For example, L_mult doubles the product, so L_mult(-32768,
// -32768) would be 2^31 and saturates to 2147483647 with the flag. L_mult0 does not double, so the
// same inputs give 2^30 without it.
TEST(BasicOperators, GiveTheDefinedResultAndSetTheFlagOnlyWhenSaturating) {
    const OperatorCase cases[] = {
        {"L_mult(-32768, -32768)", [] { return L_mult(-32768, -32768); }, 2147483647, true},
        {"L_mult(-32768, 32767)", [] { return L_mult(-32768, 32767); }, -2147418112, false},
        {"L_mult0(-32768, -32768)", [] { return L_mult0(-32768, -32768); }, 1073741824, false},
        {"round(2147483647)", [] { return round(2147483647); }, 32767, true},
        {"round(-2147483648)", [] { return round(FIX32_MIN); }, -32768, false},
        {"round(32767)", [] { return round(32767); }, 0, false},
        {"round(32768)", [] { return round(32768); }, 1, false},
        {"round(0x7FFF8000)", [] { return round(0x7FFF8000); }, 32767, true},
        {"abs_s(-32768)", [] { return abs_s(-32768); }, 32767, false},
        {"abs_s(-5)", [] { return abs_s(-5); }, 5, false},
        {"negate(-32768)", [] { return negate(-32768); }, 32767, false},
        {"add(32767, 1)", [] { return add(32767, 1); }, 32767, true},
        {"add(-32768, -1)", [] { return add(-32768, -1); }, -32768, true},
        {"sub(-32768, 1)", [] { return sub(-32768, 1); }, -32768, true},
        {"sub(100, 300)", [] { return sub(100, 300); }, -200, false},
        {"shl(1, 15)", [] { return shl(1, 15); }, 32767, true},
        {"shl(-1, 15)", [] { return shl(-1, 15); }, -32768, false},
        {"shl(0, 20)", [] { return shl(0, 20); }, 0, false},
        {"shl(3, 20)", [] { return shl(3, 20); }, 32767, true},
        {"shl(-3, 16)", [] { return shl(-3, 16); }, -32768, true},
        {"shl(-5, -1)", [] { return shl(-5, -1); }, -3, false},
        {"shl(5, -40)", [] { return shl(5, -40); }, 0, false},
        {"shl(-5, -40)", [] { return shl(-5, -40); }, -1, false},
        {"shr(-1, 1)", [] { return shr(-1, 1); }, -1, false},
        {"shr(-3, 1)", [] { return shr(-3, 1); }, -2, false},
        {"shr(-32768, 20)", [] { return shr(-32768, 20); }, -1, false},
        {"shr(32767, 15)", [] { return shr(32767, 15); }, 0, false},
        {"shr(1, -15)", [] { return shr(1, -15); }, 32767, true},
        {"shr(1, -40)", [] { return shr(1, -40); }, 32767, true},
        {"L_add(2147483647, 1)", [] { return L_add(2147483647, 1); }, 2147483647, true},
        {"L_sub(-2147483648, 1)", [] { return L_sub(FIX32_MIN, 1); }, FIX32_MIN, true},
        {"L_mac(2147483647, -32768, -32768)", [] { return L_mac(2147483647, -32768, -32768); }, 2147483647, true},
        {"L_mac(0, 3, -4)", [] { return L_mac(0, 3, -4); }, -24, false},
        {"L_shl(1, 30)", [] { return L_shl(1, 30); }, 1073741824, false},
        {"L_shl(1, 31)", [] { return L_shl(1, 31); }, 2147483647, true},
        {"L_shl(-1, 31)", [] { return L_shl(-1, 31); }, FIX32_MIN, false},
        {"L_shl(-1, 32)", [] { return L_shl(-1, 32); }, FIX32_MIN, true},
        {"L_shl(0, 100)", [] { return L_shl(0, 100); }, 0, false},
        {"L_shl(-7, -1)", [] { return L_shl(-7, -1); }, -4, false},
        {"L_shr(-1, 40)", [] { return L_shr(-1, 40); }, -1, false},
        {"L_shr(5, 31)", [] { return L_shr(5, 31); }, 0, false},
        {"L_shr(-5, 1)", [] { return L_shr(-5, 1); }, -3, false},
        {"L_shr(1, -40)", [] { return L_shr(1, -40); }, 2147483647, true},
        {"L_shr(0x12345, -4)", [] { return L_shr(0x12345, -4); }, 0x123450, false},
        {"norm_s(0)", [] { return norm_s(0); }, 0, false},
        {"norm_s(-1)", [] { return norm_s(-1); }, 15, false},
        {"norm_s(1)", [] { return norm_s(1); }, 14, false},
        {"norm_s(16384)", [] { return norm_s(16384); }, 0, false},
        {"norm_s(16383)", [] { return norm_s(16383); }, 1, false},
        {"norm_s(-2)", [] { return norm_s(-2); }, 14, false},
        {"norm_s(-32768)", [] { return norm_s(-32768); }, 0, false},
        {"norm_s(-16385)", [] { return norm_s(-16385); }, 0, false},
        {"norm_s(-16384)", [] { return norm_s(-16384); }, 1, false},
        {"extract_l(65535)", [] { return extract_l(65535); }, -1, false},
        {"extract_l(0x18000)", [] { return extract_l(0x18000); }, -32768, false},
        {"extract_h(-1)", [] { return extract_h(-1); }, -1, false},
        {"extract_h(0x7FFF0000)", [] { return extract_h(0x7FFF0000); }, 32767, false},
        {"L_deposit_l(-1)", [] { return L_deposit_l(-1); }, -1, false},
        {"L_deposit_h(-1)", [] { return L_deposit_h(-1); }, -65536, false},
        {"L_deposit_h(-32768)", [] { return L_deposit_h(-32768); }, FIX32_MIN, false},
    };
    for (const OperatorCase& c : cases) {
        // Cleared before every case, so a flag raised by an earlier case cannot be counted against
        // this one. This also checks that operators which do not saturate leave the flag at 0.
        saturation_flag = 0;
        EXPECT_EQ(c.apply(), c.expected) << c.name;
        EXPECT_EQ(saturation_flag, c.sets_flag ? 1 : 0) << c.name;
    }
}

// Builds the expected L_shl result by doubling one step at a time, saturating as soon as the next
// doubling would leave the 32-bit range. Counts up to 40 go past 31, where any nonzero value must
// end saturated. For 0 the loop never saturates.
TEST(BasicOperators, ShlMatchesRepeatedDoublingForEveryCount) {
    // The closed form must agree with the doubling rule at every boundary.
    const Fix32 values[] = {1, -1, 3, -3, 0x3FFFFFFF, -0x40000000, 0x40000000, -0x40000001, 12345, -98765};
    for (const Fix32 value : values) {
        // n is a Fix16 because L_shl takes its shift count as one.
        for (Fix16 n = 1; n <= 40; ++n) {
            Fix32 expected = value;
            bool saturated = false;
            // Stops at the first saturation, since later doublings would only repeat the saturated
            // value.
            for (int i = 0; i < n && !saturated; ++i) {
                // 0x3FFFFFFF is the largest value whose double still fits. So 0x40000000 saturates
                // on the first step, while 0x3FFFFFFF becomes 0x7FFFFFFE.
                if (expected > 0x3FFFFFFF) {
                    expected = FIX32_MAX;
                    saturated = true;
                } else if (expected < -0x40000000) {
                    expected = FIX32_MIN;
                    saturated = true;
                } else {
                    expected *= 2;
                }
            }
            // The flag must be set exactly when some step saturated. A long shift of a value that
            // never overflows, such as 0 shifted by 40, must leave it clear.
            saturation_flag = 0;
            EXPECT_EQ(L_shl(value, n), expected) << value << " << " << n;
            EXPECT_EQ(saturation_flag, saturated ? 1 : 0) << value << " << " << n;
        }
    }
}

// Runs every 16-bit value except 0 and -1, which have no normalized form; the table gives norm_s 0
// and 15 for them. Shifting left by norm_s(a) must land in the upper half of the positive or
// negative range. For example, norm_s(1) is 14, giving 16384, and norm_s(-16385) is 0.
TEST(BasicOperators, NormSBringsEveryValueIntoTheNormalRange) {
    for (Fix32 a = -32768; a <= 32767; ++a) {
        if (a == 0 || a == -1) continue;
        const Fix16 n = norm_s(static_cast<Fix16>(a));
        // Multiplies by 2^n instead of writing a << n, because left-shifting a negative value is
        // undefined before C++20.
        const Fix32 shifted = a * (Fix32{1} << n);
        if (a > 0) {
            EXPECT_TRUE(shifted >= 16384 && shifted <= 32767) << a;
        } else {
            // -16385 is the top of the negative normal range. -16384 needs one more shift, as the
            // table's norm_s(-16384) = 1 shows.
            EXPECT_TRUE(shifted >= -32768 && shifted <= -16385) << a;
        }
    }
}

}  // namespace
