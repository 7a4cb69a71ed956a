// The sixteen flavor builds in benchmark order, paired with their names.
#include "flavors/flavor_entries.h"
#include "harness/flavor_table.h"

FlavorEntry flavor_table[] = {
#define QUELLMARK_FLAVOR(name, id, march) {name, quellmark_flavor_##id::encode_buffer, nullptr, 0},
#include "flavors/flavor_names.def"
#undef QUELLMARK_FLAVOR
};

const uint32_t FLAVOR_TABLE_SIZE = sizeof flavor_table / sizeof flavor_table[0];
