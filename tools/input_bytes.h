// Whole-input reading shared by the developer tools.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quellmark_tools {

// Reads everything from path ("-" for standard input) into bytes. On failure returns
// false and leaves a one-line reason (naming the path) in error.
bool read_input_bytes(const char* path, std::vector<std::uint8_t>& bytes, std::string& error);

}  // namespace quellmark_tools
