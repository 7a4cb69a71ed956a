// The process flow: options, banner, every flavor under the fault trap, results.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "harness/harness.h"

namespace {

// Keeps the reason for the first write to out that failed: errno just after it. A failed
// write leaves the stream's error flag set, and later calls (an allocation that fails,
// say) may set errno again before the failure is reported, so each step that writes to
// out is followed by this.
void note_write_failure(FILE* out, int& reason) {
    if (reason == 0 && ferror(out) != 0) reason = errno;
}

// The options and the benchmark; returns the exit status.
int run_program(int argc, char* argv[], FlavorEntry flavors[], uint32_t flavor_count, SignalBlock signal,
                FILE* out, FILE* err, int& write_failure) {
    const CommandLine command = parse_command_line(argc, argv, err);
    switch (command.action) {
    case CommandAction::show_help:
        print_help(out);
        return 0;
    case CommandAction::show_licence:
        print_licence(out);
        return 0;
    case CommandAction::reject:
        return 1;
    case CommandAction::run_benchmark:
        break;
    }

    if (!command.quiet) print_banner(signal.sample_count, out, err);
    note_write_failure(out, write_failure);

    arm_fault_trap();
    bool out_of_memory = false;
    for (uint32_t j = 0; j < flavor_count && !out_of_memory; ++j) {
        out_of_memory = run_flavor(flavors[j], command.run_count, command.quiet, signal, err) == RunOutcome::out_of_memory;
    }
    disarm_fault_trap();
    if (out_of_memory) return 1;

    return report_results(flavors, flavor_count, command.run_count, command.quiet, out, err) ? 0 : 1;
}

// Whether everything written to out reached it. A full disk or a closed stream must not
// pass for success: a script reading the output would take an empty or cut answer.
bool output_delivered(FILE* out, FILE* err, int write_failure) {
    // The help, the licence notice and the results are the last things written, so errno
    // still names a failure of theirs; then the flush of whatever is still buffered.
    note_write_failure(out, write_failure);
    fflush(out);
    note_write_failure(out, write_failure);
    if (ferror(out) == 0) return true;
    fprintf(err, "quellmark: cannot write standard output: %s\n", strerror(write_failure));
    return false;
}

}  // namespace

int quellmark_main(int argc, char* argv[], FlavorEntry flavors[], uint32_t flavor_count, SignalBlock signal,
                   FILE* out, FILE* err) {
    int write_failure = 0;
    const int status = run_program(argc, argv, flavors, flavor_count, signal, out, err, write_failure);
    return output_delivered(out, err, write_failure) ? status : 1;
}
