// Unsigned 64-bit division for the static 32-bit program. On i386 the compiler turns a
// 64-bit division into calls of __udivdi3 and __udivmoddi4; musl's number formatting
// uses them. The copies in the compiler's own runtime library start with ENDBR32, an
// instruction that Pentium, K6 and C3 processors do not have, so the program links
// these instead. They use no 64-bit division themselves (that would call them again).
#include "harness/runtime_division.h"

uint64_t divide_u64(uint64_t dividend, uint64_t divisor, uint64_t* remainder) {
    if ((dividend >> 32) == 0 && (divisor >> 32) == 0) {
        // One 32-bit division: the common case.
        const uint32_t n = static_cast<uint32_t>(dividend);
        const uint32_t d = static_cast<uint32_t>(divisor);
        if (remainder != nullptr) *remainder = n % d;
        return n / d;
    }
    // Long division, one quotient bit per step. partial stays below divisor; the bit
    // shifted out of it on the left counts as part of its value.
    uint64_t quotient = 0;
    uint64_t partial = 0;
    for (int bit = 63; bit >= 0; --bit) {
        const bool overflow = (partial >> 63) != 0;
        partial = (partial << 1) | ((dividend >> bit) & 1u);
        if (overflow || partial >= divisor) {
            partial -= divisor;
            quotient |= uint64_t{1} << bit;
        }
    }
    if (remainder != nullptr) *remainder = partial;
    return quotient;
}

#if defined(__i386__)
extern "C" uint64_t __udivdi3(uint64_t dividend, uint64_t divisor) { return divide_u64(dividend, divisor, nullptr); }

extern "C" uint64_t __udivmoddi4(uint64_t dividend, uint64_t divisor, uint64_t* remainder) {
    return divide_u64(dividend, divisor, remainder);
}
#endif
