// The two operations each flavor build exports, declared per flavor namespace.
// Everything else of a build (operators, tables, saturation flag) stays private to it.
#pragma once

#include <stdint.h>

// Receives each coded 120-byte frame of a verification pass.
using FlavorFrameSink = void (*)(const uint8_t* frame_bytes, void* context);

#define QUELLMARK_FLAVOR(name, id, march)                                                          \
    namespace quellmark_flavor_##id {                                                              \
    void encode_buffer(const int16_t* samples, int32_t count);                                     \
    void encode_frames(const int16_t* samples, int32_t count, FlavorFrameSink sink,                \
                       void* context);                                                             \
    }
#include "flavors/flavor_names.def"
#undef QUELLMARK_FLAVOR

// The flavors in benchmark order with both entries. The harness uses only encode_buffer;
// encode_frames exists so that tests can compare every build's frames.
struct FlavorBuild {
    const char* name;
    void (*encode_buffer)(const int16_t* samples, int32_t count);
    void (*encode_frames)(const int16_t* samples, int32_t count, FlavorFrameSink sink, void* context);
};

inline constexpr FlavorBuild flavor_builds[] = {
#define QUELLMARK_FLAVOR(name, id, march) {name, quellmark_flavor_##id::encode_buffer, quellmark_flavor_##id::encode_frames},
#include "flavors/flavor_names.def"
#undef QUELLMARK_FLAVOR
};

inline constexpr int FLAVOR_COUNT = sizeof flavor_builds / sizeof flavor_builds[0];
