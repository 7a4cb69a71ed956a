// The benchmark harness: options and messages, the trapped and timed runs of each
// flavor, and the results. Everything the harness works on (the flavor table, the
// signal, the output streams) is handed in, so that tests can run it with their own.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <sys/time.h>

// One flavor of the encoder: its name, its encode_buffer, and what the benchmark
// measured. results holds run_count CPU times in milliseconds once the flavor ran,
// and is null before and after a skipped run; average is filled in by report_results.
struct FlavorEntry {
    const char* name;
    void (*entry)(const int16_t* samples, int32_t count);
    uint32_t* results;
    uint32_t average;
};

// The samples every run encodes (the built-in test signal in the program).
struct SignalBlock {
    const int16_t* samples;
    uint32_t sample_count;
};

inline constexpr uint32_t DEFAULT_RUN_COUNT = 5;

// --- Command line ---

enum class CommandAction { run_benchmark, show_help, show_licence, reject };

struct CommandLine {
    CommandAction action;
    uint32_t run_count;
    bool quiet;
};

// Reads a -n argument the way "%u" would (leading white space, optional sign, digits,
// the rest ignored), but refuses a negative number and one beyond 32 bits instead of
// wrapping it. Returns false when no acceptable number can be read.
bool read_run_count(const char* text, uint32_t& run_count);

// Reads the options with getopt_long ("lhqn:?", no long options). A rejected -n argument is reported on err.
CommandLine parse_command_line(int argc, char* argv[], FILE* err);

// --- Messages ---

void print_help(FILE* out);
void print_licence(FILE* out);
void print_banner(uint32_t sample_count, FILE* out, FILE* err);

// --- Timed runs ---

enum class RunOutcome { measured, skipped, out_of_memory };

// Installs on_fault_signal for SIGILL and SIGFPE, and puts back the default actions.
void arm_fault_trap();
void disarm_fault_trap();

// Whole milliseconds of user time between two readings, rounded down.
int32_t elapsed_ms(const timeval& before, const timeval& after);

// One untimed cache-load run (when run_count > 1) and run_count timed runs of the flavor
// over the signal. A SIGILL or SIGFPE inside the flavor discards its results (skipped).
// Call only while the fault trap is armed.
RunOutcome run_flavor(FlavorEntry& flavor, uint32_t run_count, bool quiet, SignalBlock signal,
                      FILE* err);

// --- Results ---

// The average of the runs, without one largest and one smallest when there are more
// than four. Clears those two slots of results in place.
uint32_t trimmed_average(uint32_t results[], uint32_t run_count);

// Prints the averages of the measured flavors and recommends the fastest (only its name
// when quiet). Returns false, with a message on err, when no flavor was measured.
bool report_results(FlavorEntry flavors[], uint32_t flavor_count, uint32_t run_count, bool quiet,
                    FILE* out, FILE* err);

// --- The program ---

// The whole program after start-up; returns the exit status.
int quellmark_main(int argc, char* argv[], FlavorEntry flavors[], uint32_t flavor_count, SignalBlock signal,
                   FILE* out, FILE* err);
