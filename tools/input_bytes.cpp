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
    if (fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
        bytes.reserve(static_cast<std::size_t>(status.st_size) + CHUNK);
    }
    for (;;) {
        const std::size_t old_size = bytes.size();
        bytes.resize(old_size + CHUNK);
        const std::size_t got = std::fread(bytes.data() + old_size, 1, CHUNK, file);
        bytes.resize(old_size + got);
        if (got < CHUNK) break;
    }

    const bool failed = std::ferror(file) != 0;
    const int read_errno = errno;
    if (!from_stdin) std::fclose(file);
    if (failed) {
        error = std::string("cannot read ") + (from_stdin ? "standard input" : path) + ": " +
                std::strerror(read_errno);
        return false;
    }
    return true;
}

}  // namespace quellmark_tools
