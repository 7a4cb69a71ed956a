/*
 * Writes a tool's output so that a file appears only when complete. open_output creates a
 * temporary file with mkstemp in the target's directory. write_output appends to it and latches
 * the first error. finish_output flushes, closes and renames the file into place, while
 * discard_output closes and removes it. The calls go in that order: open, any writes, then either
 * finish or discard. Standard output leaves temp_path empty, which is how the later calls tell it
 * apart from a file.
 */
#include "tools/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quellmark_tools {

namespace {

// "out/a.wav" gives "out", "/a.wav" gives "/", "a.wav" gives ".". Keeping the temporary file in
// the same directory lets rename move it without crossing file systems.
std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string display_name(const OutputFile& output) {
    return output.temp_path.empty() ? std::string("standard output") : output.path;
}

}  // namespace

bool open_output(const char* path, const char* program, OutputFile& output, std::string& error) {
    // Reset first so that nothing from an earlier use of output survives.
    output = OutputFile{nullptr, path, std::string(), 0, false};
    if (output.path == "-") {
        output.file = stdout;
        return true;
    }
    // An empty name, or one ending in '/', names a directory and not a file.
    if (output.path.empty() || output.path.back() == '/') {
        error = "cannot write " + output.path + ": not a file name";
        return false;
    }

    // For "out/a.wav" and "quellmark-decode" this is "out/.quellmark-decode.XXXXXX". mkstemp
    // rewrites the X's in place, which is why it is given the string's writable data.
    std::string temp_path = directory_of(output.path) + "/." + program + ".XXXXXX";
    const int fd = mkstemp(temp_path.data());
    if (fd < 0) {
        error = "cannot create " + output.path + ": " + std::strerror(errno);
        return false;
    }
    // mkstemp creates the file readable by its owner only; give it the mode a plain
    // create would have.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);

    output.file = fdopen(fd, "wb");
    if (output.file == nullptr) {
        const int open_errno = errno;
        close(fd);
        unlink(temp_path.c_str());
        error = "cannot write " + output.path + ": " + std::strerror(open_errno);
        return false;
    }
    output.temp_path = temp_path;
    return true;
}

void write_output(OutputFile& output, const void* bytes, std::size_t size) {
    if (output.write_failed) return;
    if (std::fwrite(bytes, 1, size, output.file) != size) {
        output.write_failed = true;
        // fwrite need not set errno, so EIO is used when it reads 0.
        output.write_errno = errno != 0 ? errno : EIO;
    }
}

bool finish_output(OutputFile& output, std::string& error) {
    int failure = output.write_failed ? output.write_errno : 0;
    // Flushed for standard output too; ferror also catches errors from earlier buffered writes.
    if (failure == 0 && (std::fflush(output.file) != 0 || std::ferror(output.file) != 0)) {
        failure = errno != 0 ? errno : EIO;
    }
    if (output.temp_path.empty()) {
        output.file = nullptr;
    } else {
        if (std::fclose(output.file) != 0 && failure == 0) failure = errno != 0 ? errno : EIO;
        output.file = nullptr;
        // The rename happens only when every write, the flush and the close succeeded, so a failed
        // output never replaces an existing file.
        if (failure == 0 && std::rename(output.temp_path.c_str(), output.path.c_str()) != 0) failure = errno;
        if (failure != 0) unlink(output.temp_path.c_str());
    }
    if (failure != 0) {
        error = "cannot write " + display_name(output) + ": " + std::strerror(failure);
        return false;
    }
    return true;
}

void discard_output(OutputFile& output) {
    // There is nothing to remove for standard output, or when the output is already closed.
    if (output.file == nullptr || output.temp_path.empty()) return;
    std::fclose(output.file);
    output.file = nullptr;
    unlink(output.temp_path.c_str());
}

}  // namespace quellmark_tools
