// Normalization: scale each folded frame by a power of two chosen from its peak.
#include "encoder/encoder.h"
#include "encoder/magnitude.h"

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

ChosenShift choose_shift(FrameMagnitudes magnitudes) {
    const Fix32 max_magnitude = magnitudes.max_magnitude;
    const Fix32 magnitude_sum = magnitudes.magnitude_sum;

    Fix16 shift = 0;
    if (max_magnitude < 14000) {
        Fix16 m = static_cast<Fix16>(max_magnitude);
        if (sub(m, 438) < 0) m = add(m, 1);
        const Fix16 t = extract_l(L_shr(L_mult(m, 9587), 20));
        shift = t == 0 ? Fix16{9} : sub(norm_s(t), 6);
    }

    // A frame loud throughout gets one step less.
    if (L_shr(magnitude_sum, 7) > max_magnitude) shift = sub(shift, 1);
    return {max_magnitude, shift};
}

// Left shift by n of values that it cannot take out of range.
void shift_left_plain(Fix16 v[640], Fix16 n) {
    for (int k = 0; k < 640; ++k) v[k] = static_cast<Fix16>(v[k] * (1 << n));
}

}  // namespace

Fix16 choose_norm_shift(const Fix16 v[640]) { return choose_shift(measure_frame(v)).shift; }

NormShift normalize_frame(Fix16 v[640]) { return normalize_measured_frame(v, measure_frame(v)); }

NormShift normalize_measured_frame(Fix16 v[640], FrameMagnitudes magnitudes) {
    const ChosenShift chosen = choose_shift(magnitudes);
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
        for (int k = 0; k < 640; ++k) v[k] = static_cast<Fix16>(v[k] >> n);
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
