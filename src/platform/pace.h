#pragma once
// How long the end of a pass of a polling loop (idle()) gives the processor back.
//
// While things change, 1 ms, so that the passes run at full rate: the throttle filter
// that needs two readings and the button counting see the pass rate they were made for,
// and what one pass changed reaches the driver and the screen in the next ones. Once
// nothing has changed for a while, the wait lasts until the next thing that can change
// a pass's outcome: a key, a waiter's descriptor, a wake() from a thread of the platform
// (a tty byte, a station's reply), or the next turn of the second, since every timer of
// the system counts in whole seconds or in BIOS ticks; the next tick only when the
// passes read the tick count, as only then can a tick change what they do.
//
// Something changed means: a key came, or the system said it has work for the next
// passes (busy(): a running route). A pass that shows something new is followed by one
// more at once, and by more at full rate while each shows something new (the automatic
// read's busy sign); again() asks for the next pass at once (a bus packet behind the
// one taken, a throttle's filter waiting for its second reading). What only woke the
// wait (a heartbeat, a station's report that changes nothing, a lever's news) is
// served in that one pass, and a moved lever costs only the passes it asks for.
#include <cstdint>

#include "platform/clock.h"
#include "platform/screen.h"

namespace platform {

class Pace {
 public:
  static constexpr int64_t settlems = 100;  // full rate for this long after a change
  static constexpr int64_t showms = 20;     // the screen shown at most this often

  explicit Pace(Clock& clock) : clock_(clock) {}

  // The wait before the next look for a key, in milliseconds.
  int wait(const Screen& screen);
  // A key came.
  void changed() { lastchange_ = lastkey_ = clock_.millis(); }
  // Whether what the screen holds is to be shown now: at once for the settling time
  // after a key or after a quiet while, else at most every showms, so that a burst of
  // changes (a busy bus, many phones) is drawn once; the wait ends when a change held
  // back is due.
  bool show(const Screen& screen);
  // When the screen can next be shown at once (now, in the settling time after a key).
  int64_t showable() const;

 private:
  // What the screen held at one moment: its cells and the cursor.
  struct Snapshot {
    Screen::Cells cells{};
    int x = 0, y = 0;
    bool same(const Screen& screen) const;
    void take(const Screen& screen);
  };

  bool screenchanged(const Screen& screen);

  Clock& clock_;
  int64_t lastchange_ = 0;
  uint64_t busy_ = 0;
  uint64_t again_ = 0;
  bool followed_ = false;  // the last wait was the one pass at once after a new screen
  int64_t lastkey_ = -settlems;
  int64_t shownat_ = -showms;
  uint64_t showngeneration_ = ~uint64_t{0};
  Snapshot shown_;
  bool held_ = false;  // the last show() held new content back
  uint64_t generation_ = ~uint64_t{0};
  Snapshot seen_;
};

// The system has work for the next passes (a running route script reads one line a
// pass, silently for a line that is no command): they run at full rate. Any thread may
// call it.
void busy();

// The system has work for the very next pass (a bus packet waiting behind the one
// taken, a throttle record that changed): it comes at once, with no wait. Any thread
// may call it.
void again();

// The system read the BIOS tick count: the idle wait ends at the next tick rather than
// the next second. Any thread may call it.
void tickread();

// About one DCC packet: the track carries some 150 a second.
constexpr int64_t trackms = 7;
// A lever's news was taken at now (in milliseconds of the platform clock): news that
// comes within two trackms of the news before has the levers' descriptors rest until
// trackms after it, and the pass then takes what came meanwhile in one, so that a
// joystick streaming its events costs no more passes than the track carries speeds;
// news after a quiet while is taken at once. Any thread may call it.
void inputtaken(int64_t now);
// Whether the levers' descriptors rest at now.
bool inputsheld(int64_t now);

// Ends a pass of a loop that looks for keys (the operate loop, service mode, a live
// reading, the emergency hold): gives the processor back for as long as the pacing
// allows. kbhit itself never waits, so that a loop that keeps its own time with delay
// (the register scan) keeps it.
void idle();

}  // namespace platform
