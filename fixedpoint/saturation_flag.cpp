// The build's own saturation flag: zero at program start, set by any saturating operator.
#include "fixedpoint/basic_operators.h"

namespace QUELLMARK_BUILD {

int saturation_flag = 0;

}  // namespace QUELLMARK_BUILD
