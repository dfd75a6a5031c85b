#pragma once
// How long a pass of the operate loop that found no key gives the processor back.
//
// While things change, 1 ms, so that the passes run at full rate: the throttle filter
// that needs two readings and the button counting see the pass rate they were made for.
// Once nothing has changed for a while, the wait lasts until the next thing that can
// change a pass's outcome: a key, a waiter's descriptor, a wake() from a thread of the
// platform (a tty byte, a station's reply), or the next BIOS tick or turn of the
// second, since every timer of the system counts in ticks or in whole seconds.
//
// Something changed means: a key came, a wait was ended by something else than its
// time, the screen shows something new, or the system said it has work for the next
// passes (busy(): a running route, a game-port input that moved, whichever way its news
// came in).
#include <cstdint>

#include "platform/clock.h"
#include "platform/screen.h"

namespace platform {

class Pace {
 public:
  static constexpr int64_t settlems = 1000;  // full rate for this long after a change

  explicit Pace(Clock& clock) : clock_(clock) {}
  // The wait before the next look for a key, in milliseconds.
  int wait(const Screen& screen);
  // A key came.
  void changed() { lastchange_ = clock_.millis(); }

 private:
  bool screenchanged(const Screen& screen);

  Clock& clock_;
  int64_t lastchange_ = 0;
  uint64_t wakeups_ = 0;
  uint64_t busy_ = 0;
  uint64_t generation_ = ~uint64_t{0};
  Screen::Cells shown_{};
  int cursorx_ = 0, cursory_ = 0;
};

// The system has work for the next passes (a running route script reads one line a
// pass, silently for a line that is no command; a game-port input moved): they run at
// full rate. Any thread may call it.
void busy();

}  // namespace platform
