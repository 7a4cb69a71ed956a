// quellmark: times every flavor of the encoder over the built-in test signal and
// recommends the fastest for this processor.
#include <stdio.h>

#include "data/test_signal.h"
#include "harness/flavor_table.h"

int main(int argc, char* argv[]) {
    // Each line leaves when it is written, also into a file or a pipe: a log then keeps
    // the terminal's order beside the unbuffered error stream, and a kill loses nothing.
    setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    const SignalBlock signal{test_signal(), test_signal_samples()};
    return quellmark_main(argc, argv, flavor_table, FLAVOR_TABLE_SIZE, signal, stdout, stderr);
}
