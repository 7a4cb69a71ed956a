#include "tools/reconstruction.h"

#include <cmath>

#include "encoder/encoder.h"
#include "encoder/tables.h"
#include "tools/code_trees.h"

namespace quellmark_tools {

namespace {

namespace encoder = quellmark_native;

// The fraction of a step below which a magnitude gets the level under it.
double dead_zone_offset(int category) {
    return (4.0 * encoder::level_offset[category] + encoder::level_offset_frac[category]) / 32768.0;
}

// The quantizer step of a category for a region of RMS rms.
double step_size(int category, double rms) { return rms * 32768.0 / (4.0 * encoder::step_inverse[category]); }

// The centroid of a Laplacian of RMS rms (decay sqrt(2) / rms) over [low, low + width),
// or over [low, infinity) when width is 0.
double laplacian_centroid(double low, double width, double rms) {
    const double mean_excess = rms / std::sqrt(2.0);
    if (width <= 0.0) return low + mean_excess;
    return low + mean_excess - width / std::expm1(width / mean_excess);
}

// A random sign from a linear congruential sequence.
double next_sign(std::uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return (state & 0x80000000u) != 0 ? -1.0 : 1.0;
}

// The region's power index rounds log2 of its mean square to the nearest integer, so the
// region's energy is below 20 * 2^(p + 1/2), unless p is the highest index
// (encoder::HIGHEST_CODED_INDEX), to which louder regions are clamped.

void reconstruct_region(const UnpackedFrame& frame, int r, NoiseFill& noise, double* coefficients) {
    const int category = frame.region_category[r];
    const int power_idx = frame.region_power_idx[r];
    const double rms = std::exp2(0.5 * power_idx);
    const std::int32_t* const levels = frame.level + REGION_SIZE * r;
    const int coded = frame.coded_count[r];
    double step = 0.0;
    double offset = 0.0;
    int top_level = 0;
    if (category != NO_CODE_CATEGORY) {
        step = step_size(category, rms);
        offset = dead_zone_offset(category);
        top_level = encoder::max_level[category];
    }

    // The top level is clamped, so its bin has no upper edge of its own: the most energy
    // the index allows closes it, less the least the other levels hold (the lower edges of
    // their bins). Nothing closes it at the highest index, to which louder regions are
    // clamped; where the index leaves no room, the lower edge is all there is.
    const double top_low = (top_level - offset) * step;
    double top_width = 0.0;  // 0: open
    bool top_at_lower_edge = false;
    if (power_idx < encoder::HIGHEST_CODED_INDEX) {
        double least_energy = 0.0;
        for (int i = 0; i < coded; ++i) {
            const int magnitude = levels[i] < 0 ? -levels[i] : levels[i];
            if (magnitude == 0) continue;
            const double low = (magnitude - offset) * step;
            least_energy += low * low;
        }
        const double room = REGION_SIZE * rms * rms * std::sqrt(2.0) - least_energy + top_low * top_low;
        if (room > top_low * top_low) {
            top_width = std::sqrt(room) - top_low;
        } else {
            top_at_lower_edge = true;
        }
    }

    double energy = 0.0;
    int empty = 0;  // coefficients without a nonzero level
    for (int i = 0; i < REGION_SIZE; ++i) {
        const int level = i < coded ? levels[i] : 0;
        if (level == 0) {
            coefficients[i] = 0.0;
            ++empty;
            continue;
        }
        const int magnitude = level < 0 ? -level : level;
        const double low = (magnitude - offset) * step;
        double value = low;
        if (magnitude < top_level) {
            value = laplacian_centroid(low, step, rms);
        } else if (!top_at_lower_edge) {
            value = laplacian_centroid(low, top_width, rms);
        }
        coefficients[i] = level < 0 ? -value : value;
        energy += value * value;
    }
    if (!noise.enabled || empty == 0) return;

    const double missing = REGION_SIZE * rms * rms - energy;
    if (missing <= 0.0) return;
    const double fill = std::sqrt(missing / empty);
    // A zero level's magnitude was below (1 - f) steps: no more than the RMS of that dead zone.
    const double dead_zone_rms = (1.0 - offset) * step / std::sqrt(3.0);
    for (int i = 0; i < REGION_SIZE; ++i) {
        if (coefficients[i] != 0.0) continue;
        const bool has_level = i < frame.coded_count[r];
        coefficients[i] = next_sign(noise.state) * (has_level && fill > dead_zone_rms ? dead_zone_rms : fill);
    }
}

}  // namespace

void reconstruct_coefficients(const UnpackedFrame& frame, NoiseFill& noise, double coefficients[MLT_COEFFICIENTS]) {
    for (int r = 0; r < REGION_COUNT; ++r) reconstruct_region(frame, r, noise, coefficients + REGION_SIZE * r);
    for (int k = CODED_COEFFICIENTS; k < MLT_COEFFICIENTS; ++k) coefficients[k] = 0.0;
}

}  // namespace quellmark_tools
