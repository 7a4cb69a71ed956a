// quellmark: times every flavor of the encoder over the built-in test signal and
// recommends the fastest for this processor.
#include "data/test_signal.h"
#include "harness/flavor_table.h"

int main(int argc, char* argv[]) {
    const SignalBlock signal{test_signal(), test_signal_samples()};
    return quellmark_main(argc, argv, flavor_table, FLAVOR_TABLE_SIZE, signal, stdout, stderr);
}
