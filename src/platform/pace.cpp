#include "platform/pace.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/platform.h"
#include "platform/waiters.h"

namespace platform {

namespace {

std::atomic<uint64_t> busycount{0};
std::atomic<uint64_t> againcount{0};
std::atomic<bool> ticksread{false};
std::atomic<int64_t> lastinput{INT64_MIN / 2};
std::atomic<int64_t> inputrest{INT64_MIN / 2};  // the levers' descriptors rest until then

// Milliseconds until the levers' rest ends, 0 when they do not rest.
int64_t restleft(int64_t now) {
  const int64_t until = inputrest.load();
  return now >= lastinput.load() && now < until ? until - now : 0;
}

}  // namespace

void busy() { ++busycount; }

void again() { ++againcount; }

void tickread() { ticksread.store(true, std::memory_order_relaxed); }

// Times before the last news (a clock started anew, as a test's) rest nothing.
void inputtaken(int64_t now) {
  const int64_t last = lastinput.exchange(now);
  if (now >= last && now - last < 2 * trackms) inputrest.store(now + trackms);
}

bool inputsheld(int64_t now) { return restleft(now) > 0; }

// The waiters were served by the kbhit of the same pass, and the wait serves them when
// one of theirs is ready.
void idle() {
  checkstop();
  if (Keyboard* keyboard = current().keyboard) keyboard->pace();
}

bool Pace::Snapshot::same(const Screen& screen) const {
  return screen.cursorx() == x && screen.cursory() == y &&
         std::memcmp(cells.data(), screen.cells().data(), sizeof cells) == 0;
}

void Pace::Snapshot::take(const Screen& screen) {
  cells = screen.cells();
  x = screen.cursorx();
  y = screen.cursory();
}

// Compares the cells only when the screen was written to: an idle pass that redraws
// what was there changes nothing.
bool Pace::screenchanged(const Screen& screen) {
  if (screen.generation() == generation_) return false;
  generation_ = screen.generation();
  if (seen_.same(screen)) return false;
  seen_.take(screen);
  return true;
}

// A pass that showed something new is followed by one more at once: what it showed
// may lead to more (a phone's stop that the next pass releases). A key and busy() keep
// the full rate for the settling time, as what they started may take some passes that
// show nothing (the throttle filter's second reading).
int Pace::wait(const Screen& screen) {
  const uint64_t busy = busycount.load(), again = againcount.load();
  const bool ticks = ticksread.exchange(false, std::memory_order_relaxed);
  const bool shown = screenchanged(screen);
  const int64_t now = clock_.millis();
  if (busy != busy_) lastchange_ = now;
  busy_ = busy;
  const bool asked = again != again_;
  again_ = again;
  if (asked) return 0;
  if (shown && !followed_) {
    followed_ = true;
    return 0;
  }
  if (!shown) followed_ = false;
  if (shown || now - lastchange_ < settlems) return 1;
  // The pass at the end of the levers' rest takes what they sent meanwhile.
  const int64_t rest = restleft(now);
  const int64_t next = ticks ? clock_.untilchange() : clock_.untilsecond();
  const int64_t idle = rest > 0 ? std::min(next, rest) : next;
  if (!held_) return int(idle);
  return int(std::clamp<int64_t>(shownat_ + showms - now, 0, idle));
}

int64_t Pace::showable() const {
  const int64_t now = clock_.millis();
  return now - lastkey_ < settlems ? now : std::max(now, shownat_ + showms);
}

// What was written again as it stood costs the display nothing and is never held back;
// with nothing new a resize is drawn at once.
bool Pace::show(const Screen& screen) {
  const int64_t now = clock_.millis();
  if (screen.generation() == showngeneration_) return true;
  const bool same = shown_.same(screen);
  held_ = !same && now - lastkey_ >= settlems && now - shownat_ < showms;
  if (held_) return false;
  if (!same) {
    shownat_ = now;
    shown_.take(screen);
  }
  showngeneration_ = screen.generation();
  return true;
}

}  // namespace platform
