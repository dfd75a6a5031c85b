/*
 * Reads a decimal number through strtol, which saturates on overflow, then clamps to int.
 */
#include "operate/scan.h"

#include <climits>
#include <cstdlib>

bool scanint(const char*& p, int& v) {
  char* end;
  const long n = std::strtol(p, &end, 10);
  if (end == p) return false;
  v = n > INT_MAX ? INT_MAX : n < INT_MIN ? INT_MIN : static_cast<int>(n);
  p = end;
  return true;
}
