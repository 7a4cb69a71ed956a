// The command-line conventions the developer tools share: GNU-style short and long
// options, -h/--help and --version on standard output with status 0, and every error
// as one line "PROGRAM: message" on the error stream with status 1, a usage error
// followed by the usage.
#pragma once

#include <getopt.h>

#include <cstdio>
#include <functional>
#include <string>

namespace quellmark_tools {

struct ToolCommand {
    const char* program;                     // as messages and --version name it
    void (*print_usage)(std::FILE* stream);  // the help text; its options end with COMMON_OPTION_HELP
    const char* short_options;               // the tool's own, as getopt takes them
    const option* long_options;              // the tool's own, ended by an entry of zeros
};

// The help lines of the options every tool has, for the end of its help text.
inline constexpr const char* COMMON_OPTION_HELP =
    "  -h, --help         print this help and exit\n"
    "      --version      print the version and exit\n";

// Handles one of the tool's own options (argument: its argument, or null); returns
// false after reporting a usage error.
using OptionHandler = std::function<bool(int option_char, const char* argument)>;

// Reads the options of argv with the tool's own and the common ones. Returns -1 when
// they are read, with optind at the first operand; otherwise the status to exit with:
// 0 after the help or the version, 1 after a usage error (unknown option, missing
// argument, or one the handler refused).
int read_options(const ToolCommand& tool, int argc, char** argv, const OptionHandler& handle);

// Prints "PROGRAM: message" on the error stream; returns 1.
int report_error(const ToolCommand& tool, const std::string& message);

// The same, followed by the usage; returns 1.
int usage_error(const ToolCommand& tool, const std::string& message);

// Prints the usage on the error stream, for a wrong number of operands; returns 1.
int operand_error(const ToolCommand& tool);

// How messages name an operand: "standard input" for "-".
const char* input_name(const char* path);

// The process's CPU time in seconds, for the tools' real-time factors.
double cpu_seconds();

}  // namespace quellmark_tools
