/*
 * Converts console speed codes to 128-step speeds by scaling steps.
 */
#include "driver/speedsteps.h"

namespace station {

int speedvalue(uint8_t code, bool fourteen) {
  if (fourteen) {
    const int c = code & 0x1E;
    if (c == 0) return 0;
    if (c == 2) return -1;
    return (c / 2 - 1) * 9;  // 126 / 14 per step
  }
  if (code < 2) return 0;
  if (code < 4) return -1;
  // Adding 14 rounds to nearest: code 4 gives 140 / 28 = 5.
  return ((code - 3) * 126 + 14) / 28;
}

}  // namespace station
