/*
 * Gives the developer tools one way to handle their command lines. read_options merges a tool's
 * own options with -h/--help and --version, runs getopt_long over them and passes the tool's
 * options to its handler. report_error, usage_error and operand_error print the one-line errors
 * and the usage, and each returns status 1.
 */
#include "tools/command_line.h"

#include <cstring>
#include <ctime>
#include <vector>

#ifndef QUELLMARK_VERSION
#error "QUELLMARK_VERSION must name the project's version"
#endif

namespace quellmark_tools {

namespace {

// Beyond every character, so that getopt never confuses it with a short option.
constexpr int VERSION_OPTION = 1000;

}  // namespace

int read_options(const ToolCommand& tool, int argc, char** argv, const OptionHandler& handle) {
    // ':' first: a missing argument is told apart from an unknown option, and getopt
    // itself prints nothing.
    const std::string short_options = std::string(":") + tool.short_options + "h";
    // The tool's table is copied up to its entry of zeros, so that the common options and a new
    // terminating entry can follow it; getopt_long stops at that terminator.
    std::vector<option> long_options;
    for (const option* entry = tool.long_options; entry->name != nullptr; ++entry) long_options.push_back(*entry);
    long_options.push_back({"help", no_argument, nullptr, 'h'});
    long_options.push_back({"version", no_argument, nullptr, VERSION_OPTION});
    long_options.push_back({nullptr, 0, nullptr, 0});

    // opterr is getopt's global switch; clearing it keeps getopt from printing messages of its
    // own.
    opterr = 0;
    int choice = 0;
    while ((choice = getopt_long(argc, argv, short_options.c_str(), long_options.data(), nullptr)) != -1) {
        switch (choice) {
            case 'h':
                tool.print_usage(stdout);
                return 0;
            case VERSION_OPTION:
                std::printf("%s (quellmark) %s\n", tool.program, QUELLMARK_VERSION);
                return 0;
            case ':':
                return usage_error(tool, std::string("option ") + argv[optind - 1] + " needs an argument");
            case '?':
                // An unknown short option sets optopt to its character; otherwise the unknown long
                // option is named as typed, from the argument just consumed.
                return usage_error(tool, optopt != 0 ? std::string("unknown option -") + static_cast<char>(optopt)
                                                     : std::string("unknown option ") + argv[optind - 1]);
            default:
                // The handler has already reported its usage error, so only the status is left to
                // return.
                if (!handle(choice, optarg)) return 1;
        }
    }
    return -1;
}

int report_error(const ToolCommand& tool, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", tool.program, message.c_str());
    return 1;
}

int usage_error(const ToolCommand& tool, const std::string& message) {
    report_error(tool, message);
    tool.print_usage(stderr);
    return 1;
}

int operand_error(const ToolCommand& tool) {
    tool.print_usage(stderr);
    return 1;
}

const char* input_name(const char* path) { return std::strcmp(path, "-") == 0 ? "standard input" : path; }

double cpu_seconds() {
    timespec now = {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    // For example, 2 s and 500000000 ns give 2.5 seconds.
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace quellmark_tools
