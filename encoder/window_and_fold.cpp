// The frame loop's fold step out of line, for tests, tools and benchmarks: the same code
// that encode_frames runs inline.
#include "encoder/window_and_fold.h"

namespace QUELLMARK_BUILD {

FrameMagnitudes window_and_fold(const Fix16* h, const Fix16* x, Fix16* v, Fix16* next_v) {
    return fold_step(h, x, v, next_v);
}

}  // namespace QUELLMARK_BUILD
