// The whole program flow with a flavor table of test entries: what reaches each
// stream, the exit status, and the fault trap's state afterwards.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "harness/harness.h"
#include "harness_test_support.h"

namespace {

// The 64000 samples make 2 seconds of signal. alpha and delta run cleanly, bravo faults on its
// first call, and charlie faults on its third call overall, which with -n 2 is its second timed
// run.
class ProgramTest : public testing::Test {
protected:
    std::int16_t samples[64000] = {};
    FlavorEntry flavors[4] = {{"alpha", steady_entry, nullptr, 0},
                              {"bravo", illegal_instruction_entry, nullptr, 0},
                              {"charlie", late_divide_by_zero_entry, nullptr, 0},
                              {"delta", steady_entry, nullptr, 0}};
    CapturedStream out;
    CapturedStream err;

    void SetUp() override { reset_entry_calls(); }
    void TearDown() override {
        for (FlavorEntry& flavor : flavors) std::free(flavor.results);
    }

    // Prepends the program name and builds a null-terminated argv over strings that live until
    // quellmark_main returns. flavor_count lets a test hand over only a prefix of the table.
    int run_program(std::vector<std::string> arguments, std::uint32_t flavor_count = 4) {
        arguments.insert(arguments.begin(), "quellmark");
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        return quellmark_main(static_cast<int>(arguments.size()), argv.data(), flavors, flavor_count,
                              SignalBlock{samples, 64000}, out.file(), err.file());
    }
};

bool handler_is_default(int signal_number) {
    struct sigaction action;
    // A null new action only reads the current handler and leaves it unchanged.
    sigaction(signal_number, nullptr, &action);
    return action.sa_handler == SIG_DFL;
}

TEST_F(ProgramTest, BenchmarkWritesBannerProgressSkipsAndResults) {
    ASSERT_EQ(run_program({"-n", "2"}), 0);
    const std::string results = out.text();
    EXPECT_EQ(without_numbers(results),
              "Running tests over # seconds of test data.\n"
              "\nResults:\n"
              "Average for flavor 'alpha' is # millseconds of CPU time.\n"
              "Average for flavor 'delta' is # millseconds of CPU time.\n"
              "\nRecommended flavor for this system is '" +
                  std::string(flavors[3].average < flavors[0].average ? "delta" : "alpha") +
                  "' with an average of # milliseconds of CPU time.\n");
    EXPECT_EQ(results.rfind("Running tests over 2 seconds of test data.\n", 0), 0u);

    const std::string run_pair = "Beginning test run # of # for flavor '%'...\r"
                                 "Test run # for flavor '%' used # milliseconds of CPU time.\n";
    // Builds the expected progress of a clean flavor over two runs. '%' stands in for the name
    // because without_numbers keeps letters, so the name is put in only after the template is
    // written.
    auto runs_of = [&](const std::string& name) {
        std::string text = "Beginning cache-load run for flavor '" + name + "'...\r" + run_pair + run_pair;
        for (std::size_t at; (at = text.find('%')) != std::string::npos;) text.replace(at, 1, name);
        return text;
    };
    EXPECT_EQ(without_numbers(err.text()),
              "quellmark version #.#.#\n\n"
              "Use the '-l' option to see license information for software\n"
              "included in this program.\n\n" +
                  runs_of("alpha") +
                  "Beginning cache-load run for flavor 'bravo'...\r"
                  "Flavor 'bravo' not supported on this CPU, skipping.\n"
                  "Beginning cache-load run for flavor 'charlie'...\r"
                  "Beginning test run # of # for flavor 'charlie'...\r"
                  "Test run # for flavor 'charlie' used # milliseconds of CPU time.\n"
                  "Beginning test run # of # for flavor 'charlie'...\r"
                  "Flavor 'charlie' not supported on this CPU, skipping.\n" +
                  runs_of("delta"));

    // After quellmark_main returns, both handlers are back to the default, so the trap does not
    // outlive the program.
    EXPECT_TRUE(handler_is_default(SIGILL));
    EXPECT_TRUE(handler_is_default(SIGFPE));
}

TEST_F(ProgramTest, QuietModeWritesOnlyTheRecommendedName) {
    ASSERT_EQ(run_program({"-q", "-n", "3"}), 0);
    const std::string name = out.text();
    EXPECT_TRUE(name == "alpha\n" || name == "delta\n") << name;
    EXPECT_EQ(err.text(), "");
}

// out and err collect text across all four calls. The help text comes first, then the licence;
// only the two rejected counts reach err, and no entry is ever called.
TEST_F(ProgramTest, HelpLicenceAndRejectedCountsEndBeforeAnyRun) {
    EXPECT_EQ(run_program({"-q", "-h", "-n", "0"}), 0);
    EXPECT_EQ(run_program({"-l"}), 0);
    EXPECT_EQ(run_program({"-n", "0", "-h"}), 1);
    EXPECT_EQ(run_program({"-n", "-5"}), 1);
    EXPECT_EQ(entry_calls.count, 0);
    const std::string text = out.text();
    EXPECT_EQ(text.find("Running tests"), std::string::npos);
    EXPECT_EQ(text.rfind("quellmark version 1.0.5\n\nThis program", 0), 0u);
    EXPECT_NE(text.find("ITU-T G.722.1 Annex C"), std::string::npos);
    EXPECT_EQ(err.text(),
              "Invalid test count '0' provided for -n option.\n"
              "Invalid number '-5' provided for -n option.\n");
}

TEST_F(ProgramTest, NoRunnableFlavorEndsWithStatusOne) {
    flavors[0] = FlavorEntry{"bravo", illegal_instruction_entry, nullptr, 0};
    // A count of 2 limits the table to its first two entries, and both of them now fault.
    ASSERT_EQ(run_program({"-n", "1"}, 2), 1);
    EXPECT_EQ(out.text(), "Running tests over 2 seconds of test data.\n");
    const std::string text = err.text();
    EXPECT_NE(text.find("No flavor could be run on this CPU, so there is nothing to recommend.\n"), std::string::npos);
}

// Caps the address space a little above what the process maps now, so that a large
// allocation fails the way it would on a 32-bit machine.
class AddressSpaceCap {
public:
    AddressSpaceCap() {
        getrlimit(RLIMIT_AS, &saved_);
        std::ifstream statm("/proc/self/statm");
        unsigned long long mapped_pages = 0;
        statm >> mapped_pages;
        // The first field of statm is the program's total size in pages, so the cap is the bytes
        // now mapped plus 1 GiB.
        const rlim_t cap = mapped_pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{1} << 30);
        rlimit limit = saved_;
        // Only the soft limit is lowered, and only when the hard limit is above the cap, since the
        // soft limit cannot exceed the hard one.
        if (limit.rlim_max == RLIM_INFINITY || cap < limit.rlim_max) limit.rlim_cur = cap;
        setrlimit(RLIMIT_AS, &limit);
    }
    // Restores the saved limits so that later tests run uncapped.
    ~AddressSpaceCap() { setrlimit(RLIMIT_AS, &saved_); }

private:
    rlimit saved_;
};

TEST_F(ProgramTest, ResultsThatCannotBeAllocatedEndWithOneLineAndStatusOne) {
    int status;
    {
        const AddressSpaceCap cap;
        // 4294967295 runs need 16 GiB of results: far beyond the cap.
        status = run_program({"-q", "-n", "4294967295"});
    }
    EXPECT_EQ(status, 1);
    // The allocation fails before any entry is called, and the -q flag does not silence this one
    // error line.
    EXPECT_EQ(entry_calls.count, 0);
    EXPECT_EQ(flavors[0].results, nullptr);
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(err.text(), "Not enough memory to record 4294967295 test runs per flavor.\n");
}

}  // namespace
