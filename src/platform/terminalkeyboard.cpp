#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/terminal.h"

namespace platform {

namespace {

constexpr int ctrlz = 26;

}  // namespace

TerminalKeyboard::TerminalKeyboard(Terminal& terminal, Screen& screen, Clock& clock)
    : terminal_(terminal), screen_(screen), clock_(clock), pace_(clock) {
  addwaiter(this);
}

TerminalKeyboard::~TerminalKeyboard() { removewaiter(this); }

void TerminalKeyboard::fds(std::vector<pollfd>& into) {
  if (!closed_) into.push_back({STDIN_FILENO, POLLIN, 0});
}

void TerminalKeyboard::serve() {
  pollfd in{STDIN_FILENO, POLLIN, 0};
  if (!closed_ && poll(&in, 1, 0) > 0) readinput();
}

// A key is for the loop.
bool TerminalKeyboard::serveready(const pollfd* mine, size_t n) {
  if (closed_ || n == 0 || !mine[0].revents) return false;
  readinput();
  return true;
}

// Takes what stdin holds now, each byte with the time it came; never waits. A closed or
// failed stdin means the terminal is gone: that asks the program to stop.
void TerminalKeyboard::readinput() {
  uint8_t bytes[256];
  const ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
  if (n > 0) {
    const int64_t now = clock_.millis();
    for (ssize_t i = 0; i < n; ++i) arrivals_.push_back({bytes[i], now});
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    closed_ = true;
    requeststop();
  }
}

// Waits until the clock reaches until, or until a byte has come.
void TerminalKeyboard::waitmore(int64_t until) {
  for (int64_t left = until - clock_.millis(); arrivals_.empty() && !closed_;
       left = until - clock_.millis()) {
    waitfor({}, int(std::max<int64_t>(left, 0)));
    if (left <= 0) break;
  }
}

// One decoded key: Ctrl-Z suspends; while the screen cannot be seen, a key other than
// the two that stop and restart the trains is held.
void TerminalKeyboard::take(const std::deque<int>& key) {
  const bool stopkeys = key == std::deque<int>{' '} || key == std::deque<int>{0, HOME};
  if (key == std::deque<int>{ctrlz})
    terminal_.suspend();
  else if (terminal_.toosmall() && !stopkeys)
    held_.insert(held_.end(), key.begin(), key.end());
  else
    keys_.insert(keys_.end(), key.begin(), key.end());
}

// Gives the held keys once the screen can be seen again, before any typed later.
void TerminalKeyboard::release() {
  if (held_.empty() || terminal_.toosmall()) return;
  keys_.insert(keys_.end(), held_.begin(), held_.end());
  held_.clear();
}

// Waits up to timeoutms for a byte, then decodes every byte that came into keys.
bool TerminalKeyboard::fill(int timeoutms) {
  if (arrivals_.empty()) waitfor({}, timeoutms);
  return decode();
}

bool TerminalKeyboard::decode() {
  while (!arrivals_.empty()) {
    ArrivalSource source(arrivals_, [this](int64_t until) { waitmore(until); });
    std::deque<int> key;
    decodekey(source, key);
    take(key);
  }
  return !keys_.empty();
}

// The waiters, stdin among them, were served by the kbhit of conio just before: what
// stdin held is taken already, and one more look would find nothing new.
bool TerminalKeyboard::kbhit() {
  if (pace_.show(screen_)) terminal_.flush(screen_);
  release();
  if (keys_.empty() && decode()) pace_.changed();
  return !keys_.empty();
}

void TerminalKeyboard::pace() {
  if (pace_.show(screen_)) terminal_.flush(screen_);
  release();
  if (!keys_.empty()) return;
  if (arrivals_.empty()) rest(pace_.wait(screen_));
  if (decode()) pace_.changed();
}

// Waits up to timeoutms for a byte. A wait that a waiter ended with news for the screen
// alone (a phone's speed line, which its serve took to the track already) goes on until
// the screen can be shown again, so that a burst of them costs one pass per showing of
// the screen rather than a pass per line; never beyond timeoutms. No wait at all is no
// look at the waiters either, and the kbhit that starts the next pass may pass them over
// too (deferserve()).
void TerminalKeyboard::rest(int timeoutms) {
  if (timeoutms <= 0) return deferserve();
  int64_t until = clock_.millis() + timeoutms;
  bool forloop = false;
  while (arrivals_.empty() && !closed_) {
    waitfor({}, int(std::max<int64_t>(until - clock_.millis(), 0)), &forloop);
    until = std::min(until, pace_.showable());
    if (forloop || clock_.millis() >= until) return;
  }
}

// Sleeps until a byte, a waiter's descriptor, a wake() (a resize, a stop) or the turn
// of the second: the waiters' deadlines (a phone's heartbeat) count in seconds, and
// they are served then even though none of their descriptors is ready.
int TerminalKeyboard::getch() {
  while (keys_.empty()) {
    terminal_.flush(screen_);  // also redraws after a resize while we wait
    release();
    checkstop();
    if (!fill(clock_.untilsecond())) servewaiters();
  }
  const int code = keys_.front();
  keys_.pop_front();
  return code;
}

}  // namespace platform
