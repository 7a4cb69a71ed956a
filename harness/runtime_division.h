// Unsigned 64-bit division from 32-bit steps, behind the 32-bit program's __udivdi3 and
// __udivmoddi4 (see runtime_division.cpp).
#pragma once

#include <stdint.h>

// dividend / divisor, and the remainder into *remainder unless it is null. divisor is
// never 0 (the C library divides by constants).
uint64_t divide_u64(uint64_t dividend, uint64_t divisor, uint64_t* remainder);
