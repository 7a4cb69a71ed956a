// The averages of the measured flavors and the recommendation of the fastest one.
#include "harness/harness.h"

namespace {

// Clears the first slot, from index 0 upwards, that holds value.
void clear_first(uint32_t results[], uint32_t run_count, uint32_t value) {
    for (uint32_t i = 0; i < run_count; ++i) {
        if (results[i] == value) {
            results[i] = 0;
            return;
        }
    }
}

}  // namespace

uint32_t trimmed_average(uint32_t results[], uint32_t run_count) {
    if (run_count == 0) return 0;  // the options never allow it; no division by zero
    const uint32_t divisor = run_count <= 4 ? run_count : run_count - 2;

    if (run_count > 4) {
        // One largest and one smallest run leave the sum, also when several share the
        // value; a cleared slot adds nothing, so a smallest run of 0 changes nothing.
        uint32_t largest = 0;
        uint32_t smallest = UINT32_MAX;
        for (uint32_t i = 0; i < run_count; ++i) {
            if (results[i] > largest) largest = results[i];
            if (results[i] < smallest) smallest = results[i];
        }
        clear_first(results, run_count, largest);
        clear_first(results, run_count, smallest);
    }

    uint32_t sum = 0;
    for (uint32_t i = 0; i < run_count; ++i) sum += results[i];
    return sum / divisor;
}

bool report_results(FlavorEntry flavors[], uint32_t flavor_count, uint32_t run_count, bool quiet,
                    FILE* out, FILE* err) {
    // Only measured flavors can be recommended; a skipped one has no average at all.
    uint32_t measured_count = 0;
    for (uint32_t j = 0; j < flavor_count; ++j) {
        if (flavors[j].results != nullptr) ++measured_count;
    }
    if (measured_count == 0) {
        fputs("No flavor could be run on this CPU, so there is nothing to recommend.\n", err);
        return false;
    }

    if (!quiet) fputs("\nResults:\n", out);
    const FlavorEntry* best = nullptr;
    for (uint32_t j = 0; j < flavor_count; ++j) {
        FlavorEntry& flavor = flavors[j];
        if (flavor.results == nullptr) continue;
        flavor.average = trimmed_average(flavor.results, run_count);
        if (!quiet) {
            fprintf(out, "Average for flavor '%s' is %u millseconds of CPU time.\n", flavor.name, flavor.average);
        }
        // Only a strictly lower average wins: among equals the earlier flavor stays.
        if (best == nullptr || flavor.average < best->average) best = &flavor;
    }

    if (quiet) {
        fprintf(out, "%s\n", best->name);
    } else {
        fprintf(out, "\nRecommended flavor for this system is '%s' with an average of %u milliseconds of CPU time.\n",
                     best->name, best->average);
    }
    return true;
}
