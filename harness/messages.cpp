// The help text, the licence notice and the start banner.
#include "data/test_signal.h"
#include "harness/harness.h"

#define QUELLMARK_VERSION_LINE "quellmark version " QUELLMARK_VERSION

namespace {

// Writes text and a newline, as puts does for standard output.
void put_line(const char* text, FILE* out) {
    fputs(text, out);
    fputc('\n', out);
}

}  // namespace

void print_help(FILE* out) {
    put_line(QUELLMARK_VERSION_LINE "\n", out);
    put_line("This program is used to benchmark the Norvane G.722.1C (Velora, licensed from Brandek) codec module,",
             out);
    put_line("which is an add-on to the Tessaly open source telephony system.\n", out);
    put_line("Usage:", out);
    put_line("\t$ quellmark [-option]\n", out);
    put_line("Options:", out);
    put_line("\t-? display this help text", out);
    put_line("\t-h display this help text", out);
    put_line("\t-l display the license information for this program", out);
    put_line("\t-q quiet mode; only output the best performing codec flavor", out);
    put_line("\t-n <number> execute <number> test runs for each flavor", out);
    fputc('\n', out);
}

void print_licence(FILE* out) {
    put_line(QUELLMARK_VERSION_LINE ", a benchmark of encoder builds for 32-bit x86 processors.", out);
    // musl's C library is linked into the program, and its licence asks for its notice in every copy.
    put_line("Copyright (c) the quellmark authors; musl's C library, linked in: Copyright (c) 2005-2020 Rich Felker, et al.",
             out);
    put_line("Both are under the MIT licence: use, copy, modify and distribute them freely, keeping these notices.",
             out);
    put_line("They come without warranty of any kind; the package's copyright file holds the full licence texts.", out);
    put_line("The encoder it benchmarks is a fixed-point ITU-T G.722.1 Annex C encoder, built once per flavor.", out);
}

void print_banner(uint32_t sample_count, FILE* out, FILE* err) {
    fputs(QUELLMARK_VERSION_LINE "\n\n", err);
    fputs("Use the '-l' option to see license information for software\n", err);
    fputs("included in this program.\n\n", err);
    fprintf(out, "Running tests over %u seconds of test data.\n", sample_count / TEST_SIGNAL_RATE);
}
