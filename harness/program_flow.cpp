// The process flow: options, banner, every flavor under the fault trap, results.
#include "harness/harness.h"

int quellmark_main(int argc, char* argv[], FlavorEntry flavors[], std::uint32_t flavor_count, SignalBlock signal,
                   std::FILE* out, std::FILE* err) {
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
    for (std::uint32_t j = 0; j < flavor_count && !out_of_memory; ++j) {
        out_of_memory = run_flavor(flavors[j], command.run_count, command.quiet, signal, err) == RunOutcome::out_of_memory;
    }
    disarm_fault_trap();
    if (out_of_memory) return 1;

    return report_results(flavors, flavor_count, command.run_count, command.quiet, out, err) ? 0 : 1;
}
