// Normalization: the power of two by which each folded frame is scaled, chosen from its peak.
#include "encoder/encoder.h"
#include "encoder/operator_reference.h"
#include "fixedpoint/shortcut_check.h"

namespace QUELLMARK_BUILD {

namespace {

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

}  // namespace

// v is only read by the checked build, to check the magnitudes measured with the fold.
// The shifts chosen keep every peak below 28000 (one step less only lowers it), so the
// transform can apply them without saturating.
Fix16 normalize_measured_frame([[maybe_unused]] const Fix16 v[640], FrameMagnitudes magnitudes) {
    const Fix32 max_magnitude = magnitudes.max_magnitude;
    const Fix32 magnitude_sum = magnitudes.magnitude_sum;
    QUELLMARK_CHECK_SHORTCUT("norm shift", max_magnitude, reference::largest_abs_s(v));
    QUELLMARK_CHECK_SHORTCUT("norm shift", magnitude_sum, reference::abs_s_sum(v));

    Fix16 shift = 0;
    if (max_magnitude < PEAK_TARGET) {
        Fix16 m = static_cast<Fix16>(max_magnitude);
        if (sub(m, SMALL_PEAK_LIMIT) < 0) m = add(m, 1);
        const Fix16 t = extract_l(L_shr(L_mult(m, PEAK_SCALE_HALF), PEAK_SCALE_SHIFT));
        shift = t == 0 ? LARGEST_NORM_SHIFT : sub(norm_s(t), 6);
    }

    // A frame loud throughout gets one step less.
    if (L_shr(magnitude_sum, MEAN_SHIFT) > max_magnitude) shift = sub(shift, 1);
    return shift;
}

}  // namespace QUELLMARK_BUILD
