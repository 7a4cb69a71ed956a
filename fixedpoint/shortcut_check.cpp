// The checked build's report of a plain shortcut that disagrees with the saturating
// operators. Only the checked build has it: the shipped builds call nothing of the
// C library but its memory fill.
#include "fixedpoint/shortcut_check.h"

#ifdef QUELLMARK_CHECKED

#include <stdio.h>
#include <stdlib.h>

namespace QUELLMARK_BUILD {

void shortcut_mismatch(const char* stage, const char* expression, std::int64_t plain_value,
                       std::int64_t saturating_value, bool saturated) {
    fprintf(stderr, "shortcut check failed in %s: %s is %lld, the saturating operators give %lld%s\n", stage,
            expression, static_cast<long long>(plain_value), static_cast<long long>(saturating_value),
            saturated ? " (and saturate)" : "");
    abort();
}

}  // namespace QUELLMARK_BUILD

#endif  // QUELLMARK_CHECKED
