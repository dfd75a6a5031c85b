#pragma once
// The CV value a station last reported, kept for a short while: a verify of the same
// CV is answered from it, since each wrong guess of a scan would otherwise make the
// station read the whole byte again.
#include <chrono>
#include <optional>

#include "driver/programming.h"

namespace station {

class CvMemo {
 public:
  using Clock = std::chrono::steady_clock;
  explicit CvMemo(std::chrono::milliseconds keep = std::chrono::seconds(2)) : keep_(keep) {}

  // The kept value for a verify of its CV, still fresh at now (which keeps it longer).
  std::optional<long> verify(const CvCall& c, Clock::time_point now);
  // What to verify a probe with: the kept CV 1, or the address of a new decoder.
  int probevalue() const;
  // The station answered c: a write forgets (it may change other CVs too: CV 29, the
  // index CVs), a value or no acknowledgement is kept.
  void answered(const CvCall& c, std::optional<long> answer, Clock::time_point now);
  // The decoder on the programming track may be another one now.
  void forget() { kept_.reset(); }

 private:
  struct Kept {
    int cv;
    long value;
    Clock::time_point at;
  };
  std::chrono::milliseconds keep_;
  std::optional<Kept> kept_;
};

}  // namespace station
