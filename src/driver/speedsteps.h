#pragma once
// The console's speed codes as the 128-step speeds that stations take.
#include <cstdint>

namespace station {

// The 128-step value of a speed code: 0 stop, -1 emergency stop, 1-126 running, the
// nearest value for the step. At 28 steps codes 0 and 1 stop, 2 and 3 stop at once,
// 4-31 are the steps 1-28; at 14 steps bit 0 is the light and bits 1-4 the code.
int speedvalue(uint8_t code, bool fourteen);

}  // namespace station
