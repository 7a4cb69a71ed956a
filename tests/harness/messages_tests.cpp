// The help text, the licence notice and the start banner, compared whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "harness/harness.h"
#include "harness_test_support.h"

namespace {

// The expected text is the one file the end-to-end tests compare with too.
std::string committed_help_text() {
    // QUELLMARK_HELP_TEXT_PATH is a string-literal macro, so it joins the message at compile time.
    // Returning that message makes the comparison fail with the path shown instead of crashing.
    std::FILE* file = std::fopen(QUELLMARK_HELP_TEXT_PATH, "rb");
    if (file == nullptr) return "cannot read " QUELLMARK_HELP_TEXT_PATH;
    std::string text;
    char buffer[512];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
    std::fclose(file);
    return text;
}

TEST(Messages, HelpTextListsEveryOptionAndEndsInAnEmptyLine) {
    CapturedStream out;
    print_help(out.file());
    EXPECT_EQ(out.text(), committed_help_text());
}

TEST(Messages, LicenceNoticeIsFiveLinesNamingVersionLicencesAndEncoder) {
    CapturedStream out;
    print_licence(out.file());
    const std::string text = out.text();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5);
    // rfind at position 0 returns 0 only when the text starts with the version line.
    EXPECT_EQ(text.rfind("quellmark version 1.0.5", 0), 0u);
    EXPECT_NE(text.find("the quellmark authors"), std::string::npos);
    EXPECT_NE(text.find("MIT licence"), std::string::npos);
    EXPECT_NE(text.find("musl's C library"), std::string::npos);
    EXPECT_NE(text.find("Rich Felker"), std::string::npos);
    EXPECT_NE(text.find("ITU-T G.722.1 Annex C"), std::string::npos);
}

TEST(Messages, BannerStatesWholeSecondsOfSignalWithTheRemainderDropped) {
    CapturedStream out;
    CapturedStream err;
    // At 32000 samples a second, 2259840 samples is 70 seconds with 19840 samples left over, which
    // the banner drops. The version lines go to err and the seconds line to out.
    print_banner(2259840, out.file(), err.file());
    EXPECT_EQ(err.text(),
              "quellmark version 1.0.5\n\n"
              "Use the '-l' option to see license information for software\n"
              "included in this program.\n\n");
    EXPECT_EQ(out.text(), "Running tests over 70 seconds of test data.\n");
}

}  // namespace
