// Averages, the recommendation and the results layout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/harness.h"
#include "harness_test_support.h"

namespace {

// One parameter set: the runs handed to trimmed_average and the average it must return.
struct AverageCase {
    std::vector<std::uint32_t> runs;
    std::uint32_t average;
};

// GoogleTest prints a failing parameter with this overload, so a failure reads as, for example,
// "12 10 11 15 11 -> 11" instead of raw bytes.
void PrintTo(const AverageCase& c, std::ostream* os) {
    for (std::uint32_t run : c.runs) *os << run << ' ';
    *os << "-> " << c.average;
}

class TrimmedAverageTest : public testing::TestWithParam<AverageCase> {};

TEST_P(TrimmedAverageTest, DropsOneLargestAndOneSmallestRunBeyondFourRuns) {
    std::vector<std::uint32_t> runs = GetParam().runs;
    EXPECT_EQ(trimmed_average(runs.data(), static_cast<std::uint32_t>(runs.size())), GetParam().average);
}

// Traced cases: with five runs {12, 10, 11, 15, 11}, dropping 15 and 10 leaves 34 / 3 = 11,
// truncated. With {30, 20, 10, 40, 50, 60}, dropping 60 and 10 leaves 140 / 4 = 35. With {4, 9, 9,
// 1, 1}, only one 9 and one 1 go, giving 14 / 3 = 4. In the last case, 8000000000 - 4294967296 =
// 3705032704, and half of that is the expected value.
INSTANTIATE_TEST_SUITE_P(
    Runs, TrimmedAverageTest,
    testing::Values(AverageCase{{9}, 9}, AverageCase{{10, 11}, 10},
                    AverageCase{{1, 2, 3, 100}, 26},  // four runs all count
                    AverageCase{{12, 10, 11, 15, 11}, 11}, AverageCase{{7, 7, 7, 7, 7}, 7},
                    AverageCase{{0, 5, 0, 9, 3}, 2}, AverageCase{{4, 9, 9, 1, 1}, 4},
                    AverageCase{{30, 20, 10, 40, 50, 60}, 35},
                    // The sum is unsigned 32-bit: this one wraps past 2^32 before the division.
                    AverageCase{{4000000000u, 4000000000u}, 1852516352u}));

// Four flavors whose results the tests fill in; null results mean skipped.
class ReportResultsTest : public testing::Test {
protected:
    // With two runs each, nothing is trimmed, so the averages are 31, 21, 21 and 40. For delta,
    // (40 + 41) / 2 truncates to 40.
    std::uint32_t alpha_runs[2] = {30, 32};
    std::uint32_t bravo_runs[2] = {20, 22};
    std::uint32_t charlie_runs[2] = {21, 21};
    std::uint32_t delta_runs[2] = {40, 41};
    // Each entry starts with average 0 and a results array. A test sets results to nullptr to mark
    // that flavor as skipped.
    FlavorEntry flavors[4] = {{"alpha", steady_entry, alpha_runs, 0},
                              {"bravo", steady_entry, bravo_runs, 0},
                              {"charlie", steady_entry, charlie_runs, 0},
                              {"delta", steady_entry, delta_runs, 0}};
    // These capture what report_results writes to its two FILE* streams, so the tests can compare
    // the exact text.
    CapturedStream out;
    CapturedStream err;

    // Every test reports all four flavors with two runs each.
    bool report(bool quiet) { return report_results(flavors, 4, 2, quiet, out.file(), err.file()); }
};

TEST_F(ReportResultsTest, ListsMeasuredFlavorsInTableOrderThenTheRecommendation) {
    flavors[2].results = nullptr;  // charlie skipped
    ASSERT_TRUE(report(false));
    EXPECT_EQ(out.text(),
              "\nResults:\n"
              "Average for flavor 'alpha' is 31 millseconds of CPU time.\n"
              "Average for flavor 'bravo' is 21 millseconds of CPU time.\n"
              "Average for flavor 'delta' is 40 millseconds of CPU time.\n"
              "\nRecommended flavor for this system is 'bravo' with an average of 21 milliseconds of CPU time.\n");
    EXPECT_EQ(err.text(), "");
    // A skipped flavor is left out of the listing, and its average field is not written either.
    EXPECT_EQ(flavors[2].average, 0u);
}

TEST_F(ReportResultsTest, EqualAveragesKeepTheEarlierFlavor) {
    // bravo and charlie both average 21; delta matches them later on.
    delta_runs[0] = 21;
    // This makes bravo, charlie and delta tie at 21. The earliest of the tied flavors in table
    // order is the one named.
    delta_runs[1] = 21;
    ASSERT_TRUE(report(true));
    EXPECT_EQ(out.text(), "bravo\n");
}

TEST_F(ReportResultsTest, QuietModePrintsOnlyTheRecommendedName) {
    ASSERT_TRUE(report(true));
    EXPECT_EQ(out.text(), "bravo\n");
    EXPECT_EQ(err.text(), "");
}

TEST_F(ReportResultsTest, SkippedFirstFlavorIsNeverRecommended) {
    // A skipped flavor keeps average 0, which would beat every measured one.
    flavors[0].results = nullptr;
    // Alpha is skipped, and the others average 50, 60 and 40, so delta must win. Alpha's untouched
    // 0 must not be treated as a measurement.
    bravo_runs[0] = bravo_runs[1] = 50;
    charlie_runs[0] = charlie_runs[1] = 60;
    ASSERT_TRUE(report(false));
    EXPECT_EQ(out.text(),
              "\nResults:\n"
              "Average for flavor 'bravo' is 50 millseconds of CPU time.\n"
              "Average for flavor 'charlie' is 60 millseconds of CPU time.\n"
              "Average for flavor 'delta' is 40 millseconds of CPU time.\n"
              "\nRecommended flavor for this system is 'delta' with an average of 40 milliseconds of CPU time.\n");
}

TEST_F(ReportResultsTest, NoMeasuredFlavorIsAnErrorEvenInQuietMode) {
    // When no flavor is measured, the result is false and the message goes to the error stream
    // even in quiet mode, while nothing goes to the output stream.
    for (FlavorEntry& flavor : flavors) flavor.results = nullptr;
    EXPECT_FALSE(report(true));
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(err.text(), "No flavor could be run on this CPU, so there is nothing to recommend.\n");
}

}  // namespace
