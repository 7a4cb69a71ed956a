// Options and the -n argument: what each command line asks for, and what it reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/harness.h"
#include "harness_test_support.h"

namespace {

struct CommandLineCase {
    std::vector<std::string> arguments;
    CommandAction action;
    std::uint32_t run_count;  // checked only when the benchmark runs
    bool quiet;
    std::string error_text;
};

void PrintTo(const CommandLineCase& c, std::ostream* os) {
    // Shows white space visibly: these texts become test names.
    *os << "quellmark";
    for (const std::string& argument : c.arguments) {
        *os << " [";
        for (char ch : argument) *os << (ch == '\t' ? "\\t" : ch == '\n' ? "\\n" : std::string(1, ch));
        *os << "]";
    }
}

class CommandLineTest : public testing::TestWithParam<CommandLineCase> {};

constexpr CommandAction run = CommandAction::run_benchmark;
constexpr CommandAction help = CommandAction::show_help;
constexpr CommandAction licence = CommandAction::show_licence;
constexpr CommandAction reject = CommandAction::reject;

const std::string invalid_count = "Invalid test count '0' provided for -n option.\n";

std::string invalid_number(const std::string& text) {
    return "Invalid number '" + text + "' provided for -n option.\n";
}

TEST_P(CommandLineTest, YieldsTheActionAndSettings) {
    const CommandLineCase& c = GetParam();
    std::vector<std::string> storage{"quellmark"};
    storage.insert(storage.end(), c.arguments.begin(), c.arguments.end());
    std::vector<char*> argv;
    for (std::string& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);

    CapturedStream err;
    testing::internal::CaptureStderr();  // getopt's own diagnostics
    const CommandLine command = parse_command_line(static_cast<int>(storage.size()), argv.data(), err.file());
    testing::internal::GetCapturedStderr();

    EXPECT_EQ(command.action, c.action);
    if (c.action == run) {
        EXPECT_EQ(command.run_count, c.run_count);
        EXPECT_EQ(command.quiet, c.quiet);
    }
    EXPECT_EQ(err.text(), c.error_text);
}

INSTANTIATE_TEST_SUITE_P(
    Options, CommandLineTest,
    testing::Values(
        // Defaults, quiet mode, operands anywhere.
        CommandLineCase{{}, run, 5, false, ""}, CommandLineCase{{"-q"}, run, 5, true, ""},
        CommandLineCase{{"word"}, run, 5, false, ""}, CommandLineCase{{"word", "-n", "2", "-q"}, run, 2, true, ""},
        // Help and licence act where they stand; later options are not examined.
        CommandLineCase{{"-h"}, help, 0, false, ""}, CommandLineCase{{"-?"}, help, 0, false, ""},
        CommandLineCase{{"-l"}, licence, 0, false, ""}, CommandLineCase{{"-q", "-l"}, licence, 0, false, ""},
        CommandLineCase{{"-q", "-h"}, help, 0, false, ""}, CommandLineCase{{"-h", "-n", "0"}, help, 0, false, ""},
        CommandLineCase{{"-n", "0", "-h"}, reject, 0, false, invalid_count},
        // getopt's '?' for an unknown letter or a missing argument means help.
        CommandLineCase{{"-z"}, help, 0, false, ""}, CommandLineCase{{"-n"}, help, 0, false, ""},
        // -n follows "%u": white space, sign, digits, and the rest ignored; the last one counts.
        CommandLineCase{{"-n", "3x"}, run, 3, false, ""}, CommandLineCase{{"-n", " 4"}, run, 4, false, ""},
        CommandLineCase{{"-n", "\t\n6"}, run, 6, false, ""}, CommandLineCase{{"-n", "+5"}, run, 5, false, ""},
        CommandLineCase{{"-n7"}, run, 7, false, ""}, CommandLineCase{{"-n", "2", "-n", "7"}, run, 7, false, ""},
        CommandLineCase{{"-n", "4294967295"}, run, 4294967295u, false, ""},
        CommandLineCase{{"-n", "x"}, reject, 0, false, invalid_number("x")},
        CommandLineCase{{"-n", ""}, reject, 0, false, invalid_number("")},
        CommandLineCase{{"-n", "  "}, reject, 0, false, invalid_number("  ")},
        CommandLineCase{{"-n", "+"}, reject, 0, false, invalid_number("+")},
        CommandLineCase{{"-n", "0"}, reject, 0, false, invalid_count},
        CommandLineCase{{"-n", "-0"}, reject, 0, false, invalid_count},
        CommandLineCase{{"-n", "2", "-n", "x", "-n", "3"}, reject, 0, false, invalid_number("x")},
        // Negative and oversized numbers are refused instead of wrapping to a count.
        CommandLineCase{{"-n", "-5"}, reject, 0, false, invalid_number("-5")},
        CommandLineCase{{"-n", "-4294967295"}, reject, 0, false, invalid_number("-4294967295")},
        CommandLineCase{{"-n", "4294967296"}, reject, 0, false, invalid_number("4294967296")},
        CommandLineCase{{"-n", "99999999999999999999"}, reject, 0, false, invalid_number("99999999999999999999")},
        CommandLineCase{{"-n", "18446744073709551617"}, reject, 0, false, invalid_number("18446744073709551617")}));

}  // namespace
