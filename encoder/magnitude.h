// The largest magnitude among a block of values, from their largest and smallest value:
// 16-bit comparisons, which vectorize well. -32768 counts as 32768.
#pragma once

#include "fixedpoint/basic_operators.h"

namespace QUELLMARK_BUILD {

inline Fix32 largest_magnitude(const Fix16* values, int count) {
    Fix16 highest = 0;
    Fix16 lowest = 0;
    for (int i = 0; i < count; ++i) {
        highest = values[i] > highest ? values[i] : highest;
        lowest = values[i] < lowest ? values[i] : lowest;
    }
    return -Fix32{lowest} > highest ? -Fix32{lowest} : Fix32{highest};
}

}  // namespace QUELLMARK_BUILD
