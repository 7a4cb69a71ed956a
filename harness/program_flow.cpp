// The process flow: options, banner, every flavor under the fault trap, results.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "harness/harness.h"

namespace {

// The options and the benchmark; returns the exit status.
int run_program(int argc, char* argv[], FlavorEntry flavors[], uint32_t flavor_count, SignalBlock signal,
                FILE* out, FILE* err) {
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
bool output_delivered(FILE* out, FILE* err) {
    // A failed write leaves the error flag set and drops its data, so this flush may
    // succeed; errno, set by that write, still names the cause.
    if (fflush(out) == 0 && ferror(out) == 0) return true;
    fprintf(err, "quellmark: cannot write standard output: %s\n", strerror(errno));
    return false;
}

}  // namespace

int quellmark_main(int argc, char* argv[], FlavorEntry flavors[], uint32_t flavor_count, SignalBlock signal,
                   FILE* out, FILE* err) {
    const int status = run_program(argc, argv, flavors, flavor_count, signal, out, err);
    return output_delivered(out, err) ? status : 1;
}
