// MLT analysis: window the previous and current frame and fold them to 640 values.
#include "encoder/window_and_fold.h"

namespace QUELLMARK_BUILD {

FrameMagnitudes window_and_fold_measured(const Fix16* h, const Fix16* x, Fix16* v) {
    return fold_and_measure_frame(h, x, v);
}

}  // namespace QUELLMARK_BUILD
