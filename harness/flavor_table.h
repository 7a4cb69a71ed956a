// The table of the sixteen flavor builds that the program benchmarks.
#pragma once

#include "harness/harness.h"

extern FlavorEntry flavor_table[];
extern const uint32_t FLAVOR_TABLE_SIZE;
