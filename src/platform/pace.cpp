#include "platform/pace.h"

#include <atomic>
#include <cstring>

#include "platform/waiters.h"

namespace platform {

namespace {

std::atomic<uint64_t> busycount{0};

}  // namespace

void busy() { ++busycount; }

// Compares the cells only when the screen was written to: an idle pass that redraws
// what was there changes nothing.
bool Pace::screenchanged(const Screen& screen) {
  if (screen.generation() == generation_) return false;
  generation_ = screen.generation();
  const bool moved = screen.cursorx() != cursorx_ || screen.cursory() != cursory_;
  if (!moved && std::memcmp(shown_.data(), screen.cells().data(), sizeof shown_) == 0) return false;
  shown_ = screen.cells();
  cursorx_ = screen.cursorx();
  cursory_ = screen.cursory();
  return true;
}

int Pace::wait(const Screen& screen) {
  const uint64_t woken = wakeups(), busy = busycount.load();
  const bool changed = screenchanged(screen) || woken != wakeups_ || busy != busy_;
  wakeups_ = woken;
  busy_ = busy;
  const int64_t now = clock_.millis();
  if (changed) lastchange_ = now;
  if (now - lastchange_ < settlems) return 1;
  return clock_.untilchange();
}

}  // namespace platform
