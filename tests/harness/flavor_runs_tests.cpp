// The runs of one flavor: progress messages, stored results, and the fault trap with
// entries that really execute an illegal instruction or divide by zero.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

#include "harness/harness.h"
#include "harness_test_support.h"

namespace {

struct ElapsedCase {
    timeval before;
    timeval after;
    std::int32_t milliseconds;
};

void PrintTo(const ElapsedCase& c, std::ostream* os) {
    *os << c.before.tv_sec << "s" << c.before.tv_usec << "us to " << c.after.tv_sec << "s" << c.after.tv_usec << "us";
}

class ElapsedMsTest : public testing::TestWithParam<ElapsedCase> {};

// The cases trace the truncation: 5 s 999999 us to 6 s 0 us is 1 us, so 0; 5 s 200 us to 5 s 1500
// us is 1300 us, so 1; 5 s 900000 us to 7 s 100000 us is 1200000 us, which needs the borrow from
// the seconds, so 1200; 300 us to 1299 us is 999 us, still 0.
TEST_P(ElapsedMsTest, RoundsTheUserTimeDownToWholeMilliseconds) {
    EXPECT_EQ(elapsed_ms(GetParam().before, GetParam().after), GetParam().milliseconds);
}

INSTANTIATE_TEST_SUITE_P(Spans, ElapsedMsTest,
                         testing::Values(ElapsedCase{{5, 999999}, {6, 0}, 0}, ElapsedCase{{5, 200}, {5, 1500}, 1},
                                         ElapsedCase{{5, 900000}, {7, 100000}, 1200},
                                         ElapsedCase{{5, 300}, {5, 300}, 0}, ElapsedCase{{5, 300}, {5, 1299}, 0}));

// The signal that sent_signal_entry sends to its own process, as another process would.
int signal_to_send = 0;

// Records the call like the other test entries, then raises the signal with kill rather than by a
// faulting instruction, which the fault trap has to tell apart.
void sent_signal_entry(const std::int16_t* samples, std::int32_t count) {
    note_call(samples, count);
    kill(getpid(), signal_to_send);
}

// Runs action in a death test's child, which would otherwise leave a core file behind.
void without_core_dump(const std::function<void()>& action) {
    // Both the soft and the hard limit are zero; this runs only in the death test's forked child,
    // so the parent's limit stays as it was.
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    action();
}

// Each test gets a zeroed block of 1280 samples and four entries with null results. SetUp clears
// the shared call record and arms the trap before any run; TearDown disarms it and frees whatever
// results run_flavor left, where freeing a null pointer does nothing.
class RunFlavorTest : public testing::Test {
protected:
    std::int16_t samples[1280] = {};
    const SignalBlock signal{samples, 1280};
    FlavorEntry steady{"steady", steady_entry, nullptr, 0};
    FlavorEntry illegal{"illegal", illegal_instruction_entry, nullptr, 0};
    FlavorEntry dividing{"dividing", late_divide_by_zero_entry, nullptr, 0};
    FlavorEntry signalled{"signalled", sent_signal_entry, nullptr, 0};
    CapturedStream err;

    void SetUp() override {
        reset_entry_calls();
        arm_fault_trap();
    }
    void TearDown() override {
        disarm_fault_trap();
        for (FlavorEntry* flavor : {&steady, &illegal, &dividing, &signalled}) std::free(flavor->results);
    }
    // Passes the fixture's signal block and captured stream, so a test chooses only the flavor,
    // the run count and the quiet flag.
    RunOutcome run(FlavorEntry& flavor, std::uint32_t run_count, bool quiet = false) {
        return run_flavor(flavor, run_count, quiet, signal, err.file());
    }
};

// One run makes exactly one call, so no cache-load call comes first, and the entry receives the
// fixture's own pointer and count of 1280.
TEST_F(RunFlavorTest, OneRunHasNoCacheLoadRun) {
    ASSERT_EQ(run(steady, 1), RunOutcome::measured);
    EXPECT_EQ(entry_calls.count, 1);
    EXPECT_EQ(entry_calls.samples, samples);
    EXPECT_EQ(entry_calls.sample_count, 1280);
    ASSERT_NE(steady.results, nullptr);
    EXPECT_EQ(without_numbers(err.text()),
              "Beginning test run # of # for flavor 'steady'...\r"
              "Test run # for flavor 'steady' used # milliseconds of CPU time.\n");
}

// Three runs make four calls: one cache-load run, then three timed ones. Each "Beginning" line
// ends in '\r' so that the next line overwrites it, and only a finished run's line ends in '\n'.
// The rfind at position 0 is a starts-with check on the real numbers "1 of 3".
TEST_F(RunFlavorTest, SeveralRunsFollowOneUntimedCacheLoadRun) {
    ASSERT_EQ(run(steady, 3), RunOutcome::measured);
    EXPECT_EQ(entry_calls.count, 4);
    const std::string text = err.text();
    EXPECT_EQ(text.rfind("Beginning cache-load run for flavor 'steady'...\r"
                         "Beginning test run 1 of 3 for flavor 'steady'...\r"
                         "Test run 1 for flavor 'steady' used ",
                         0),
              0u);
    EXPECT_NE(text.find("...\rTest run 3 for flavor 'steady' used "), std::string::npos);
    EXPECT_EQ(without_numbers(text),
              "Beginning cache-load run for flavor 'steady'...\r"
              "Beginning test run # of # for flavor 'steady'...\r"
              "Test run # for flavor 'steady' used # milliseconds of CPU time.\n"
              "Beginning test run # of # for flavor 'steady'...\r"
              "Test run # for flavor 'steady' used # milliseconds of CPU time.\n"
              "Beginning test run # of # for flavor 'steady'...\r"
              "Test run # for flavor 'steady' used # milliseconds of CPU time.\n");
}

TEST_F(RunFlavorTest, QuietRunsWriteNothing) {
    ASSERT_EQ(run(steady, 3, true), RunOutcome::measured);
    EXPECT_EQ(entry_calls.count, 4);
    EXPECT_NE(steady.results, nullptr);
    EXPECT_EQ(err.text(), "");
}

// The fault in the very first call ends the flavor at once: one call, no results kept, and the
// skip line follows the cache-load line.
TEST_F(RunFlavorTest, IllegalInstructionInTheCacheLoadRunSkipsTheFlavor) {
    ASSERT_EQ(run(illegal, 3), RunOutcome::skipped);
    EXPECT_EQ(entry_calls.count, 1);
    EXPECT_EQ(illegal.results, nullptr);
    EXPECT_EQ(err.text(),
              "Beginning cache-load run for flavor 'illegal'...\r"
              "Flavor 'illegal' not supported on this CPU, skipping.\n");
}

// The entry faults on its third call: the cache-load run, timed run 1, which is measured and
// printed, and then timed run 2. The results end up null even though run 1 had been stored.
TEST_F(RunFlavorTest, ArithmeticFaultInATimedRunDiscardsTheRunsAlreadyStored) {
    ASSERT_EQ(run(dividing, 2), RunOutcome::skipped);
    EXPECT_EQ(entry_calls.count, 3);
    EXPECT_EQ(dividing.results, nullptr);
    EXPECT_EQ(without_numbers(err.text()),
              "Beginning cache-load run for flavor 'dividing'...\r"
              "Beginning test run # of # for flavor 'dividing'...\r"
              "Test run # for flavor 'dividing' used # milliseconds of CPU time.\n"
              "Beginning test run # of # for flavor 'dividing'...\r"
              "Flavor 'dividing' not supported on this CPU, skipping.\n");
}

TEST_F(RunFlavorTest, QuietSkipLeavesNoTrace) {
    ASSERT_EQ(run(illegal, 1, true), RunOutcome::skipped);
    EXPECT_EQ(illegal.results, nullptr);
    EXPECT_EQ(err.text(), "");
}

TEST_F(RunFlavorTest, TrapKeepsWorkingFlavorAfterFlavor) {
    // The jump restores the signal mask: a second SIGILL, and a SIGFPE after it, are
    // delivered to the trap instead of killing the process.
    EXPECT_EQ(run(illegal, 2, true), RunOutcome::skipped);
    EXPECT_EQ(run(steady, 2, true), RunOutcome::measured);
    // Freed here because steady's next run replaces the pointer, and TearDown frees only the one
    // left at the end.
    std::free(steady.results);
    EXPECT_EQ(run(illegal, 2, true), RunOutcome::skipped);
    EXPECT_EQ(run(dividing, 2, true), RunOutcome::skipped);
    EXPECT_EQ(run(steady, 1, true), RunOutcome::measured);
    EXPECT_NE(steady.results, nullptr);
}

// Each case runs in its own death-test child and must end by exactly that signal, not return from
// the trap.
TEST_F(RunFlavorTest, OnlyAProcessorFaultInsideAFlavorSkipsItAnyOtherEndsTheProgram) {
    // A SIGILL or SIGFPE sent by another process, or raised while no flavor runs, must not
    // pass for a missing instruction: the process ends by the signal, as any other would.
    struct Case {
        const char* what;
        int signal_number;
        std::function<void()> action;
    };
    const Case cases[] = {
        {"SIGFPE sent during a flavor's run", SIGFPE, [&] { signal_to_send = SIGFPE; run(signalled, 2); }},
        {"SIGILL sent during a flavor's run", SIGILL, [&] { signal_to_send = SIGILL; run(signalled, 1, true); }},
        {"SIGILL sent between two flavors", SIGILL, [&] {
             run(steady, 1);
             kill(getpid(), SIGILL);
             run(steady, 1);
         }},
        {"illegal instruction outside any flavor", SIGILL, [&] {
             run(steady, 1);
             // The ud2 comes after the flavor has returned, so the trap must not take it for a
             // missing instruction.
             asm volatile("ud2");
         }},
    };
    for (const Case& c : cases) {
        // The empty pattern accepts any stderr; c.what names the case that failed.
        EXPECT_EXIT(without_core_dump(c.action), testing::KilledBySignal(c.signal_number), "") << c.what;
    }
}

}  // namespace
