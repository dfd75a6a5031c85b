#pragma once
// The pin a browser enters once before it may drive (watching needs none). It is a
// secret: never logged, traced or shown; compared in constant time. Wrong tries are
// counted per client address: after each, that address waits longer before its next
// try is taken (1 s, 2 s, 4 s ... up to a minute), so the numbers cannot be run through,
// while a person at another browser is never held up by someone else's guessing.
#include <cstdint>
#include <map>
#include <string>

namespace web {

// A pin as the option and the environment give it: 4 to 12 digits.
bool validpin(const std::string& pin);

// a == b, in a time that depends on their lengths only.
bool sametext(const std::string& a, const std::string& b);

class Pin {
 public:
  static constexpr int64_t WRONGWAITMS = 1000;  // after the first wrong try, doubling
  static constexpr int64_t LONGESTWAITMS = 60000;
  static constexpr int64_t FORGETMS = 15 * 60000;  // an address quiet this long starts over
  static constexpr size_t MAXADDRESSES = 256;      // remembered at once
  enum Result { right, wrong, wait };

  explicit Pin(std::string pin = {}) : pin_(std::move(pin)) {}
  // Without a pin every browser may drive.
  bool needed() const { return !pin_.empty(); }
  // The try from address at nowms (milliseconds of the console's clock).
  Result check(const std::string& tried, const std::string& address, int64_t nowms);
  // How long address must still wait before its next try is taken, at nowms.
  int64_t waiting(const std::string& address, int64_t nowms) const;

 private:
  struct Tries {
    int wrong = 0;   // in a row
    int64_t at = 0;  // the last wrong one
  };
  int64_t delay(const Tries& t) const;
  void forget(const std::string& address, int64_t nowms);

  std::string pin_;
  std::map<std::string, Tries> tries_;  // by client address
};

}  // namespace web
