#pragma once
// The pin a browser enters once before it may drive (watching needs none). It is a
// secret: never logged, traced or shown; compared in constant time; and after a wrong
// try no try is taken for a second, so the numbers cannot be run through quickly.
#include <cstdint>
#include <string>

namespace web {

// A pin as the option and the environment give it: 4 to 12 digits.
bool validpin(const std::string& pin);

// a == b, in a time that depends on their lengths only.
bool sametext(const std::string& a, const std::string& b);

class Pin {
 public:
  static constexpr int64_t WRONGWAITMS = 1000;
  enum Result { right, wrong, wait };

  explicit Pin(std::string pin = {}) : pin_(std::move(pin)) {}
  // Without a pin every browser may drive.
  bool needed() const { return !pin_.empty(); }
  // The try at nowms (milliseconds of the console's clock).
  Result check(const std::string& tried, int64_t nowms);

 private:
  std::string pin_;
  int64_t wrongat_ = INT64_MIN / 2;  // the last wrong try
};

}  // namespace web
