// Normalization: scale each folded frame by a power of two chosen from its peak.
#include "encoder/encoder.h"
#include "encoder/magnitude.h"
#include "fixedpoint/shortcut_check.h"

namespace QUELLMARK_BUILD {

namespace {

// abs_s: the magnitude, with -32768 taken as 32767.
inline Fix32 magnitude(Fix16 value) {
    const Fix32 a = value < 0 ? -Fix32{value} : Fix32{value};
    return a > 32767 ? 32767 : a;
}

// The largest magnitude of the frame and the shift chosen from it.
struct ChosenShift {
    Fix32 max_magnitude;
    Fix16 shift;
};

// The operators' largest magnitude and magnitude sum, for the checked build.
[[maybe_unused]] Fix32 largest_abs_s(const Fix16 v[640]) {
    Fix16 largest = 0;
    for (int k = 0; k < 640; ++k) {
        const Fix16 a = abs_s(v[k]);
        if (sub(a, largest) > 0) largest = a;
    }
    return largest;
}

[[maybe_unused]] Fix32 abs_s_sum(const Fix16 v[640]) {
    Fix32 sum = 0;
    for (int k = 0; k < 640; ++k) sum = L_add(sum, abs_s(v[k]));
    return sum;
}

// A peak of PEAK_TARGET or more needs no scaling: shifted peaks land between about
// 14000 and 28000, high enough for precision and clear of 32767.
constexpr Fix16 PEAK_TARGET = 14000;
// m * 9587 * 2 >> 20 is m * 256 / PEAK_TARGET (19174 = 2^28 / 14000, rounded): the peak in
// units of PEAK_TARGET / 256, at most 255 here. norm_s of that unit count, less 6, is
// 8 - floor(log2 t): the number of doublings that bring the peak to between PEAK_TARGET
// and twice that.
constexpr Fix16 PEAK_SCALE_HALF = 9587;
constexpr Fix16 PEAK_SCALE_SHIFT = 20;
static_assert((2 * PEAK_SCALE_HALF * (PEAK_TARGET - 1)) >> PEAK_SCALE_SHIFT == 255);
// Peaks below 438 count one higher, which the coded frames depend on bit for bit: it is
// what puts 437 at shift 5 (13984) and not 6 (27968).
constexpr Fix16 SMALL_PEAK_LIMIT = 438;

static_assert(640LL * 32768 <= 2147483647, "the plain magnitude sum must fit 32 bits");

// The magnitude sum over 640 values shifted right by 7 is five times the mean magnitude:
// a frame whose mean exceeds a fifth of its peak is loud throughout, and its
// coefficients, which grow with the sum of the magnitudes rather than with the peak,
// get one step of headroom.
constexpr Fix16 MEAN_SHIFT = 7;

FrameMagnitudes measure_frame(const Fix16 v[640]) {
    // Magnitudes are at most 32767, so their sum over 640 values fits 32 bits: the
    // saturating comparisons and sums reduce to plain ones.
    Fix32 max_magnitude = 0;
    Fix32 magnitude_sum = 0;
    for (int k = 0; k < 640; ++k) {
        const Fix32 a = magnitude(v[k]);
        max_magnitude = a > max_magnitude ? a : max_magnitude;
        magnitude_sum += a;
    }
    return {max_magnitude, magnitude_sum};
}

// v is only read by the checked build, to check the magnitudes measured elsewhere.
ChosenShift choose_shift([[maybe_unused]] const Fix16 v[640], FrameMagnitudes magnitudes) {
    const Fix32 max_magnitude = magnitudes.max_magnitude;
    const Fix32 magnitude_sum = magnitudes.magnitude_sum;

    QUELLMARK_CHECK_SHORTCUT("norm shift", max_magnitude, largest_abs_s(v));
    QUELLMARK_CHECK_SHORTCUT("norm shift", magnitude_sum, abs_s_sum(v));

    Fix16 shift = 0;
    if (max_magnitude < PEAK_TARGET) {
        Fix16 m = static_cast<Fix16>(max_magnitude);
        if (sub(m, SMALL_PEAK_LIMIT) < 0) m = add(m, 1);
        const Fix16 t = extract_l(L_shr(L_mult(m, PEAK_SCALE_HALF), PEAK_SCALE_SHIFT));
        shift = t == 0 ? Fix16{9} : sub(norm_s(t), 6);
    }

    // A frame loud throughout gets one step less.
    if (L_shr(magnitude_sum, MEAN_SHIFT) > max_magnitude) shift = sub(shift, 1);
    return {max_magnitude, shift};
}

// Left shift by n of values that it cannot take out of range.
void shift_left_plain(Fix16 v[640], Fix16 n) {
    for (int k = 0; k < 640; ++k) {
        const Fix16 value = v[k];
        v[k] = static_cast<Fix16>(value * (1 << n));
        QUELLMARK_CHECK_SHORTCUT("norm shift", v[k], shl(value, n));
    }
}

}  // namespace

Fix16 choose_norm_shift(const Fix16 v[640]) { return choose_shift(v, measure_frame(v)).shift; }

NormShift normalize_frame(Fix16 v[640]) { return normalize_measured_frame(v, measure_frame(v)); }

NormShift normalize_measured_frame(Fix16 v[640], FrameMagnitudes magnitudes) {
    const ChosenShift chosen = choose_shift(v, magnitudes);
    // A positive shift is only chosen below a peak of 14000, where abs_s is exact and
    // -32768 cannot occur, so the peak already known tells that the shift cannot
    // saturate (the chosen shift keeps it below 28000); a right shift never does.
    if (chosen.shift <= 0 || (chosen.max_magnitude << chosen.shift) <= 32767) return {chosen.shift, true};
    apply_norm_shift(v, chosen.shift);
    return {chosen.shift, false};
}

void apply_norm_shift(Fix16 v[640], Fix16 shift) {
    if (shift < 0) {
        // A right shift never saturates; shifts beyond 15 leave only the sign.
        const int n = shift < -15 ? 15 : -shift;
        for (int k = 0; k < 640; ++k) {
            const Fix16 value = v[k];
            v[k] = static_cast<Fix16>(value >> n);
            QUELLMARK_CHECK_SHORTCUT("norm shift", v[k], shl(value, shift));
        }
        return;
    }
    // -32768 counts as 32768 here, which is only more cautious.
    const Fix32 largest = largest_magnitude(v, 640);
    // The shift chosen for a frame keeps its peak below 28000; only another shift can
    // saturate, and then the operator does it value by value.
    if (shift <= 15 && (largest << shift) <= 32767) {
        shift_left_plain(v, shift);
        return;
    }
    for (int k = 0; k < 640; ++k) v[k] = shl(v[k], shift);
}

}  // namespace QUELLMARK_BUILD
