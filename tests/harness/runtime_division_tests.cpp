// The 32-bit program's own 64-bit division, against the native division.
#include <gtest/gtest.h>

#include <cstdint>

#include "harness/runtime_division.h"

namespace {

// The remainder starts as all ones, so a call that never writes it fails the comparison. The
// nullptr call checks that the quotient is still right when no remainder is requested.
void expect_native_result(std::uint64_t dividend, std::uint64_t divisor) {
    std::uint64_t remainder = ~std::uint64_t{0};
    EXPECT_EQ(divide_u64(dividend, divisor, &remainder), dividend / divisor) << dividend << " / " << divisor;
    EXPECT_EQ(remainder, dividend % divisor) << dividend << " % " << divisor;
    EXPECT_EQ(divide_u64(dividend, divisor, nullptr), dividend / divisor) << "without a remainder";
}

TEST(RuntimeDivision, QuotientAndRemainderEqualTheNativeOnesAtTheEdges) {
    const std::uint64_t max = UINT64_MAX;
    // These values sit at the 32-bit and 63-bit boundaries and at both extremes. Every dividend is
    // paired with every nonzero divisor, giving 12 × 11 = 132 checks.
    const std::uint64_t values[] = {0,           1,           9,           10,         0xFFFFFFFFu,
                                    0x100000000, 0x100000001, 0x7FFFFFFFFFFFFFFF, 0x8000000000000000,
                                    max - 1,     max,         10000000000000000000u};
    for (std::uint64_t dividend : values) {
        for (std::uint64_t divisor : values) {
            if (divisor != 0) expect_native_result(dividend, divisor);
        }
    }
}

TEST(RuntimeDivision, QuotientAndRemainderEqualTheNativeOnesForMixedWidths) {
    // A fixed pseudo-random sequence: dividends and divisors of every width from 1 to 64 bits.
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    for (int i = 0; i < 20000; ++i) {
        // This is a 64-bit linear congruential step, so the sequence, and any failure, is the same
        // on every run.
        state = state * 6364136223846793005u + 1442695040888963407u;
        // Shifting by i % 64 walks the dividend through every width.
        const std::uint64_t dividend = state >> (i % 64);
        state = state * 6364136223846793005u + 1442695040888963407u;
        // The divisor's shift changes once every 64 iterations, so over 20000 iterations it also
        // covers every width. The OR with 1 keeps the divisor nonzero.
        const std::uint64_t divisor = (state >> ((i / 64) % 64)) | 1u;
        expect_native_result(dividend, divisor);
    }
}

}  // namespace
