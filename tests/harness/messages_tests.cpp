// The help text, the licence notice and the start banner, compared whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "harness/harness.h"
#include "harness_test_support.h"

namespace {

TEST(Messages, HelpTextListsEveryOptionAndEndsInAnEmptyLine) {
    CapturedStream out;
    print_help(out.file());
    EXPECT_EQ(out.text(),
              "quellmark version 1.0.5\n"
              "\n"
              "This program is used to benchmark the Norvane G.722.1C (Velora, licensed from Brandek) codec module,\n"
              "which is an add-on to the Tessaly open source telephony system.\n"
              "\n"
              "Usage:\n"
              "\t$ quellmark [-option]\n"
              "\n"
              "Options:\n"
              "\t-? display this help text\n"
              "\t-h display this help text\n"
              "\t-l display the license information for this program\n"
              "\t-q quiet mode; only output the best performing codec flavor\n"
              "\t-n <number> execute <number> test runs for each flavor\n"
              "\n");
}

TEST(Messages, LicenceNoticeIsFiveLinesNamingVersionLicenceAndEncoder) {
    CapturedStream out;
    print_licence(out.file());
    const std::string text = out.text();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5);
    EXPECT_EQ(text.rfind("quellmark version 1.0.5", 0), 0u);
    EXPECT_NE(text.find("the quellmark authors"), std::string::npos);
    EXPECT_NE(text.find("MIT licence"), std::string::npos);
    EXPECT_NE(text.find("ITU-T G.722.1 Annex C"), std::string::npos);
}

TEST(Messages, BannerStatesWholeSecondsOfSignalWithTheRemainderDropped) {
    CapturedStream out;
    CapturedStream err;
    print_banner(2259840, out.file(), err.file());
    EXPECT_EQ(err.text(),
              "quellmark version 1.0.5\n\n"
              "Use the '-l' option to see license information for software\n"
              "included in this program.\n\n");
    EXPECT_EQ(out.text(), "Running tests over 70 seconds of test data.\n");
}

}  // namespace
