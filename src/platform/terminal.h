#pragma once
// The terminal: ncursesw draws the screen model, raw bytes from stdin become keys.
#include "platform/platform.h"

namespace platform {

class Terminal : public Display {
public:
  // Alternate screen, raw mode, no echo; restored by stop(), at exit and on SIGTERM,
  // SIGHUP and crash signals. False when stdin or stdout is not a terminal.
  bool start();
  void stop();
  // Sends the cells that changed since the last flush; below 80x25 shows a notice.
  void flush(const Screen& screen) override;
  // Start-up text mode: 3 with colours, 7 without or with NO_COLOR set.
  int startmode() const;
};

// Keys from the terminal's stdin, decoded into DOS codes. Flushes the display before
// it looks for a key, so that what was drawn is seen while the program waits.
class TerminalKeyboard : public Keyboard {
public:
  TerminalKeyboard(Display& display, Screen& screen) : display_(display), screen_(screen) {}
  bool kbhit() override;
  int getch() override;

private:
  bool fill(int timeoutms);
  Display& display_;
  Screen& screen_;
  std::deque<int> keys_;
};

}  // namespace platform
