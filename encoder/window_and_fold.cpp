// MLT analysis: window the previous and current frame and fold them to 640 values.
#include "encoder/encoder.h"
#include "encoder/tables.h"
#include "fixedpoint/shortcut_check.h"

namespace QUELLMARK_BUILD {

namespace {

// The window weights in the order the folds use them: for output i of each half, the
// weight of the sample read forwards and of the sample read backwards.
struct FoldWeights {
    Fix16 previous_backward[320];  // W[319 - i], for h[319 - i]
    Fix16 previous_forward[320];   // W[320 + i], for h[320 + i]
    Fix16 current_forward[320];    // W[639 - i], for x[i]
    Fix16 current_backward[320];   // W[i], for x[639 - i]
};

constexpr FoldWeights make_fold_weights() {
    FoldWeights weights{};
    for (int i = 0; i < 320; ++i) {
        weights.previous_backward[i] = analysis_window[319 - i];
        weights.previous_forward[i] = analysis_window[320 + i];
        weights.current_forward[i] = analysis_window[639 - i];
        weights.current_backward[i] = analysis_window[i];
    }
    return weights;
}

inline constexpr FoldWeights fold_weights = make_fold_weights();

// The largest sum of the two (non-negative) window weights that one folded value pairs.
constexpr int largest_fold_weight() {
    int largest = 0;
    for (int i = 0; i < 320; ++i) {
        if (fold_weights.previous_backward[i] < 0 || fold_weights.previous_forward[i] < 0 ||
            fold_weights.current_forward[i] < 0 || fold_weights.current_backward[i] < 0) {
            return 65536;  // a negative weight breaks the argument below
        }
        const int previous = fold_weights.previous_backward[i] + fold_weights.previous_forward[i];
        const int current = fold_weights.current_forward[i] + fold_weights.current_backward[i];
        largest = previous > largest ? previous : largest;
        largest = current > largest ? current : largest;
    }
    return largest;
}
static_assert(largest_fold_weight() == 25872);
static_assert(2LL * largest_fold_weight() * 32768 + 32768 <= 2147483647);

}  // namespace

// Each value pairs two samples whose window weights add up to at most 25872, so
// 2 * 25872 * 32768 + 32768 bounds every accumulated value: the products, sums and
// roundings of the operators cannot saturate, and plain arithmetic gives their values.
// The samples read backwards are first copied in reverse, so that the arithmetic runs
// over contiguous data.
void window_and_fold(const Fix16* __restrict h, const Fix16* __restrict x, Fix16* __restrict v) {
    Fix16 previous_reversed[320];  // h[319 - i]
    Fix16 current_reversed[320];   // x[639 - i]
    for (int i = 0; i < 320; ++i) previous_reversed[i] = h[319 - i];
    for (int i = 0; i < 320; ++i) current_reversed[i] = x[639 - i];

    const FoldWeights& w = fold_weights;
    // Previous frame, folded about its middle with a sum.
    for (int i = 0; i < 320; ++i) {
        const Fix32 acc = w.previous_backward[i] * previous_reversed[i] + w.previous_forward[i] * h[320 + i];
        v[i] = static_cast<Fix16>((2 * acc + 32768) >> 16);
        QUELLMARK_CHECK_SHORTCUT("window and fold", v[i],
                                 round(L_mac(L_mult(w.previous_backward[i], previous_reversed[i]),
                                             w.previous_forward[i], h[320 + i])));
    }
    // Current frame, folded about its middle with a difference.
    for (int i = 0; i < 320; ++i) {
        const Fix32 acc = w.current_forward[i] * x[i] - w.current_backward[i] * current_reversed[i];
        v[320 + i] = static_cast<Fix16>((2 * acc + 32768) >> 16);
        QUELLMARK_CHECK_SHORTCUT("window and fold", v[320 + i],
                                 round(L_mac(L_mult(w.current_forward[i], x[i]), negate(w.current_backward[i]),
                                             current_reversed[i])));
    }
}

}  // namespace QUELLMARK_BUILD
