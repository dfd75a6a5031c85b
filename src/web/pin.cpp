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

int64_t Pin::delay(const Tries& t) const {
  if (t.wrong <= 0) return 0;
  return std::min(WRONGWAITMS << std::min(t.wrong - 1, 16), LONGESTWAITMS);
}

int64_t Pin::waiting(const std::string& address, int64_t nowms) const {
  const auto it = tries_.find(address);
  if (it == tries_.end()) return 0;
  return std::max<int64_t>(0, it->second.at + delay(it->second) - nowms);
}

// Addresses quiet for long start over. Beyond MAXADDRESSES the one with the fewest wrong
// tries goes (the oldest of those), never the one trying: guesses from ever new
// addresses do not wipe the count of an address that has guessed a lot.
void Pin::forget(const std::string& address, int64_t nowms) {
  std::erase_if(tries_, [&](const auto& t) { return nowms - t.second.at >= FORGETMS; });
  while (tries_.size() >= MAXADDRESSES) {
    auto least = tries_.end();
    for (auto it = tries_.begin(); it != tries_.end(); ++it)
      if (it->first != address &&
          (least == tries_.end() || std::pair(it->second.wrong, it->second.at) <
                                        std::pair(least->second.wrong, least->second.at)))
        least = it;
    tries_.erase(least);
  }
}

Pin::Result Pin::check(const std::string& tried, const std::string& address, int64_t nowms) {
  if (!needed()) return right;
  if (waiting(address, nowms) > 0) return wait;
  if (sametext(tried, pin_)) {
    tries_.erase(address);
    return right;
  }
  forget(address, nowms);
  Tries& t = tries_[address];
  ++t.wrong;
  t.at = nowms;
  return wrong;
}

}  // namespace web
