// The runs of one flavor: an untimed cache-load run, then the timed runs, each measured
// in user CPU time. A flavor that uses an instruction this processor lacks raises
// SIGILL; the fault trap jumps back into run_flavor, which skips that flavor.
//
// Nothing with a destructor may be live between sigsetjmp and a jump back to it: the
// jump abandons the flavor's frames without unwinding them.
#include <setjmp.h>
#include <signal.h>
#include <stdlib.h>

#include <sys/resource.h>

#include "harness/harness.h"

namespace {

// Set anew by each run_flavor, so that a fault returns into the flavor that raised it.
sigjmp_buf fault_jump_buffer;

// Non-zero only while a flavor's entry runs: outside it the jump point may belong to a
// run_flavor that has already returned, and the fault is not the flavor's.
volatile sig_atomic_t flavor_running = 0;

constexpr int FAULT_JUMP_VALUE = 42;

void install_default(int signal_number) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
}

void take_default_action(int signal_number) {
    install_default(signal_number);
    // Blocked while this handler runs; delivered, and fatal, as soon as it returns. A
    // fault outside a flavor would also come back from its instruction; a sent signal
    // would not, so it is raised again.
    raise(signal_number);
}

void on_fault_signal(int signal_number, siginfo_t* info, void* /*context*/) {
    // Only a fault that the processor raised inside a flavor skips it. A SIGILL or
    // SIGFPE sent by another process (si_code 0 or below) or a fault in the harness
    // itself ends the program, as it would any other.
    if (flavor_running == 0 || info->si_code <= 0) {
        take_default_action(signal_number);
        return;
    }
    flavor_running = 0;
    // Restores the mask saved by sigsetjmp, so the signal, blocked while this handler
    // runs, can be delivered again for the next flavor.
    siglongjmp(fault_jump_buffer, FAULT_JUMP_VALUE);
}

void install_handler(int signal_number, void (*handler)(int, siginfo_t*, void*)) {
    struct sigaction action {};
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
}

// One call of the flavor's encode_buffer, the only span in which the trap may jump.
void call_entry(const FlavorEntry& flavor, const int16_t* samples, int32_t sample_count) {
    flavor_running = 1;
    flavor.entry(samples, sample_count);
    flavor_running = 0;
}

}  // namespace

void arm_fault_trap() {
    install_handler(SIGILL, on_fault_signal);
    install_handler(SIGFPE, on_fault_signal);
}

void disarm_fault_trap() {
    install_default(SIGILL);
    install_default(SIGFPE);
}

int32_t elapsed_ms(const timeval& before, const timeval& after) {
    // 32-bit arithmetic: on i386 a 64-bit division is a call into the compiler's runtime
    // rather than one instruction. The seconds wrap (unsigned) only after 24 days.
    const uint32_t seconds = static_cast<uint32_t>(after.tv_sec - before.tv_sec);
    // The added second keeps the dividend between 1 and 1999999, so the truncating
    // division rounds down.
    const int32_t micros = static_cast<int32_t>(after.tv_usec) + 1000000 - static_cast<int32_t>(before.tv_usec);
    return static_cast<int32_t>(seconds * 1000u + static_cast<uint32_t>(micros / 1000) - 1000u);
}

RunOutcome run_flavor(FlavorEntry& flavor, uint32_t run_count, bool quiet, SignalBlock signal,
                      FILE* err) {
    if (sigsetjmp(fault_jump_buffer, 1) != 0) {
        // Run times already stored are discarded: a flavor that faults is not measured.
        free(flavor.results);
        flavor.results = nullptr;
        if (!quiet) fprintf(err, "Flavor '%s' not supported on this CPU, skipping.\n", flavor.name);
        return RunOutcome::skipped;
    }

    flavor.results = static_cast<uint32_t*>(calloc(run_count, sizeof(uint32_t)));
    if (flavor.results == nullptr && run_count != 0) {
        // Reported even in quiet mode: the benchmark cannot go on.
        fprintf(err, "Not enough memory to record %u test runs per flavor.\n", run_count);
        return RunOutcome::out_of_memory;
    }

    const int32_t sample_count = static_cast<int32_t>(signal.sample_count);
    if (run_count > 1) {
        if (!quiet) fprintf(err, "Beginning cache-load run for flavor '%s'...\r", flavor.name);
        call_entry(flavor, signal.samples, sample_count);
    }

    // Counts from 0 so that a run_count of UINT32_MAX still ends.
    for (uint32_t run_index = 0; run_index < run_count; ++run_index) {
        const uint32_t run = run_index + 1;
        if (!quiet) {
            fprintf(err, "Beginning test run %u of %u for flavor '%s'...\r", run, run_count, flavor.name);
        }
        rusage before;
        rusage after;
        getrusage(RUSAGE_SELF, &before);
        call_entry(flavor, signal.samples, sample_count);
        getrusage(RUSAGE_SELF, &after);

        const int32_t run_ms = elapsed_ms(before.ru_utime, after.ru_utime);
        flavor.results[run_index] = static_cast<uint32_t>(run_ms);
        if (!quiet) {
            fprintf(err, "Test run %u for flavor '%s' used %d milliseconds of CPU time.\n", run, flavor.name,
                         run_ms);
        }
    }
    return RunOutcome::measured;
}
