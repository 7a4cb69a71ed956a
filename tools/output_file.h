// An output of the developer tools that appears only whole: a file is written under a
// temporary name beside its final one and renamed into place when complete, so that a
// failure never leaves a partial or truncated file (and an older file of that name stays
// as it was). "-" is standard output, written as it goes.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace quellmark_tools {

struct OutputFile {
    std::FILE* file;
    std::string path;       // as given
    std::string temp_path;  // empty for standard output
    int write_errno;        // the first failed write's errno, 0 while all went well
    bool write_failed;
};

// Opens path ("-" for standard output); program names the temporary file. On failure
// returns false with one line naming path in error.
bool open_output(const char* path, const char* program, OutputFile& output, std::string& error);

// Writes bytes; a failure is remembered and reported by finish_output.
void write_output(OutputFile& output, const void* bytes, std::size_t size);

// Flushes and closes the output and moves a file into place. On failure the temporary
// file is removed and error holds one line naming the output.
bool finish_output(OutputFile& output, std::string& error);

// Closes the output and removes the temporary file: nothing of it remains.
void discard_output(OutputFile& output);

}  // namespace quellmark_tools
