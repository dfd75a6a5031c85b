/*
 * Checks a pin's form and each try at it, going over all byte positions even after a difference.
 */
#include "web/pin.h"

#include <algorithm>

namespace web {

bool validpin(const std::string& pin) {
  return pin.size() >= 4 && pin.size() <= 12 &&
         std::all_of(pin.begin(), pin.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

bool sametext(const std::string& a, const std::string& b) {
  const size_t n = std::max(a.size(), b.size());
  unsigned diff = a.size() != b.size();
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
    diff |= unsigned(x ^ y);
  }
  return diff == 0;
}

Pin::Result Pin::check(const std::string& tried, int64_t nowms) {
  if (!needed()) return right;
  // A try made too early is not compared and does not extend the wait: wrong at 5000, the right
  // pin is taken from 6000.
  if (nowms - wrongat_ < WRONGWAITMS) return wait;
  if (sametext(tried, pin_)) return right;
  wrongat_ = nowms;
  return wrong;
}

}  // namespace web
