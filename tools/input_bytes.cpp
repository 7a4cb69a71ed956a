/*
 * Reads a whole file, or standard input for "-", into memory. It refuses anything longer than
 * MAX_INPUT_BYTES, and it reports open and read failures with a one-line reason that names the
 * source.
 */
#include "tools/input_bytes.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quellmark_tools {

bool read_input_bytes(const char* path, std::vector<std::uint8_t>& bytes, std::string& error) {
    const bool from_stdin = std::strcmp(path, "-") == 0;
    std::FILE* file = from_stdin ? stdin : std::fopen(path, "rb");
    if (file == nullptr) {
        error = std::string("cannot open ") + path + ": " + std::strerror(errno);
        return false;
    }

    bytes.clear();
    // A regular file tells its size, so the buffer is allocated once; pipes grow it
    // geometrically, which keeps reading linear in the input's length.
    struct stat status;
    constexpr std::size_t CHUNK = 1 << 16;
    bool too_long = false;
    // Only a regular file with a positive size reserves space; a file already over the limit is
    // refused before any read.
    if (fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
        too_long = static_cast<std::uintmax_t>(status.st_size) > MAX_INPUT_BYTES;
        if (!too_long) bytes.reserve(static_cast<std::size_t>(status.st_size) + CHUNK);
    }
    while (!too_long) {
        const std::size_t old_size = bytes.size();
        bytes.resize(old_size + CHUNK);
        const std::size_t got = std::fread(bytes.data() + old_size, 1, CHUNK, file);
        bytes.resize(old_size + got);
        // A short read means end of input or an error; ferror below tells them apart.
        if (got < CHUNK) break;
        // Checked after each chunk, so at most MAX_INPUT_BYTES plus one chunk is held before the
        // input is refused.
        if (bytes.size() > MAX_INPUT_BYTES) {
            too_long = true;
            break;
        }
    }

    const bool failed = std::ferror(file) != 0;
    // errno is saved before fclose, which may change it.
    const int read_errno = errno;
    if (!from_stdin) std::fclose(file);
    const std::string name = from_stdin ? "standard input" : path;
    if (failed) {
        error = "cannot read " + name + ": " + std::strerror(read_errno);
        return false;
    }
    if (too_long) {
        // Swapping in an empty vector frees the memory, which clear would keep.
        bytes = std::vector<std::uint8_t>();
        error = name + ": more than " + std::to_string(MAX_INPUT_BYTES) + " bytes, more than any tool reads";
        return false;
    }
    return true;
}

}  // namespace quellmark_tools
