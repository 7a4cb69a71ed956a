// The options: -? and -h (help), -l (licence), -q (quiet), -n <number> (timed runs).
#include <getopt.h>

#include "harness/harness.h"

namespace {

bool is_c_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool read_run_count(const char* text, uint32_t& run_count) {
    while (is_c_space(*text)) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') {
        negative = *text == '-';
        ++text;
    }
    if (!is_digit(*text)) return false;

    // Accumulates in 64 bits and stops as soon as the value leaves 32 bits, so that
    // arbitrarily long digit strings cannot wrap around to a small count.
    uint64_t value = 0;
    for (; is_digit(*text); ++text) {
        value = value * 10 + static_cast<uint64_t>(*text - '0');
        if (value > UINT32_MAX) return false;
    }
    // "-0" is still zero, which the caller reports as a test count of 0.
    if (negative && value != 0) return false;
    run_count = static_cast<uint32_t>(value);
    return true;
}

CommandLine parse_command_line(int argc, char* argv[], FILE* err) {
    CommandLine command{CommandAction::run_benchmark, DEFAULT_RUN_COUNT, false};

    // getopt_long with no long options, because musl's plain getopt stops at the first
    // operand: this one moves operands behind the options, so they are ignored wherever
    // they stand, and musl's reads no environment variable (glibc's would stop early under
    // POSIXLY_CORRECT). optind 0 starts a fresh scan, so the command line can be parsed
    // again within one process.
    static const option no_long_options[] = {{nullptr, 0, nullptr, 0}};
    optind = 0;
    int letter;
    while ((letter = getopt_long(argc, argv, "lhqn:?", no_long_options, nullptr)) != -1) {
        switch (letter) {
        case 'q':
            command.quiet = true;
            break;
        case 'n': {
            uint32_t run_count = 0;
            if (!read_run_count(optarg, run_count)) {
                fprintf(err, "Invalid number '%s' provided for -n option.\n", optarg);
                command.action = CommandAction::reject;
                return command;
            }
            if (run_count == 0) {
                fprintf(err, "Invalid test count '%d' provided for -n option.\n", 0);
                command.action = CommandAction::reject;
                return command;
            }
            command.run_count = run_count;
            break;
        }
        case 'l':
            command.action = CommandAction::show_licence;
            return command;
        case 'h':
        case '?':
            // getopt answers '?' also for an unknown letter and for -n without its
            // argument, after its own diagnostic: both end in the help text.
            command.action = CommandAction::show_help;
            return command;
        default:
            break;
        }
    }
    return command;
}
