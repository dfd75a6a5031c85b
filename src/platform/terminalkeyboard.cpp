#include <unistd.h>

#include <cerrno>

#include "platform/terminal.h"
#include "platform/waiters.h"

namespace platform {

namespace {

// Whether stdin has bytes: a wait that serves the waiters meanwhile, or with no time to
// wait a look at stdin alone (kbhit: the waiters were served just before).
bool readable(int timeoutms) {
  if (timeoutms > 0) return waitfor({{STDIN_FILENO, POLLIN, 0}}, timeoutms);
  pollfd in{STDIN_FILENO, POLLIN, 0};
  return poll(&in, 1, 0) > 0;
}

// Appends what stdin has within timeoutms; false when nothing came. A closed or
// failed stdin means the terminal is gone: that asks the program to stop.
bool readstdin(std::deque<uint8_t>& into, int timeoutms) {
  if (!readable(timeoutms)) return false;
  uint8_t bytes[256];
  const ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
  if (n > 0) {
    into.insert(into.end(), bytes, bytes + n);
    return true;
  }
  if (n == 0 || (errno != EINTR && errno != EAGAIN)) requeststop();
  return false;
}

// The bytes of one read, waiting a little for the rest of an ESC sequence.
class StdinSource : public ByteSource {
 public:
  explicit StdinSource(std::deque<uint8_t>& pending) : pending_(pending) {}
  int get() override {
    if (pending_.empty() && !readstdin(pending_, 30)) return -1;
    const int b = pending_.front();
    pending_.pop_front();
    return b;
  }
  void unget(int byte) override { pending_.push_front(uint8_t(byte)); }

 private:
  std::deque<uint8_t>& pending_;
};

}  // namespace

// Reads what arrives within timeoutms and decodes all of it into keys.
bool TerminalKeyboard::fill(int timeoutms) {
  std::deque<uint8_t> pending;
  if (!readstdin(pending, timeoutms)) return false;
  StdinSource source(pending);
  while (!pending.empty()) decodekey(source, keys_);
  return !keys_.empty();
}

bool TerminalKeyboard::kbhit() {
  if (pace_.show(screen_)) display_.flush(screen_);
  if (keys_.empty() && fill(0)) pace_.changed();
  return !keys_.empty();
}

void TerminalKeyboard::pace() {
  if (pace_.show(screen_)) display_.flush(screen_);
  if (keys_.empty() && fill(pace_.wait(screen_))) pace_.changed();
}

int TerminalKeyboard::getch() {
  while (keys_.empty()) {
    display_.flush(screen_);  // also redraws after a resize while we wait
    checkstop();
    fill(100);
  }
  const int code = keys_.front();
  keys_.pop_front();
  return code;
}

}  // namespace platform
