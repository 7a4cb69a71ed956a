// Whole-input reading shared by the developer tools.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quellmark_tools {

// The most any tool reads: 4 GiB, beyond the 2^31 samples of one encoder pass, so that
// an endless input (a device, a pipe that never ends) is refused instead of filling memory.
inline constexpr std::size_t MAX_INPUT_BYTES = UINT32_MAX;

// Reads everything from path ("-" for standard input) into bytes. On failure returns
// false and leaves a one-line reason (naming the path) in error.
bool read_input_bytes(const char* path, std::vector<std::uint8_t>& bytes, std::string& error);

}  // namespace quellmark_tools
