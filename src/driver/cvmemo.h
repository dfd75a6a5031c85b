#pragma once
// The CV value a station last reported, kept for a short while: a verify of the same
// CV is answered from it, since each wrong guess of a scan would otherwise make the
// station read the whole byte again.
#include <chrono>
#include <functional>
#include <mutex>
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

// What a direct-mode call needs of its backend: the memo and the lock that guards it,
// the page register as the console last wrote it, whether the station can be asked
// (under the lock; false fails the call at once), the question itself, asked
// without the lock and waiting for the station's answer, and the backend's time.
struct DirectCall {
  CvMemo& memo;
  std::mutex& m;
  int& page;
  std::function<bool()> ready;
  std::function<std::optional<long>(const CvCall&)> ask;
  std::function<CvMemo::Clock::time_point()> now = CvMemo::Clock::now;
};

// AX for c in direct mode: a page written is kept, a verify of the CV just reported is
// answered from the memo, anything else is asked live (a probe as a verify of CV 1
// with the best guess of its value) and the answer kept.
uint16_t directcall(const CvCall& c, const DirectCall& d);

// AX for a register-mode call (32h, 37h) on a station with a register mode of its own,
// asked as ask(write, register 0-7, value) without the lock. The kept value answers
// verifies here too (a register read tries every value); the page register, which has
// no CV, is kept as CV 0, which no other call reaches.
uint16_t registercall(
    const Regs& r, CvMemo& memo, std::mutex& m,
    const std::function<std::optional<long>(bool write, int reg, int value)>& ask);

}  // namespace station
