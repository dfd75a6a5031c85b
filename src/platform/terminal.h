#pragma once
// The terminal: ncursesw draws the screen model, raw bytes from stdin become keys.
#include <array>
#include <cstdint>
#include <string>

#include "platform/pace.h"
#include "platform/platform.h"

struct screen;  // ncurses' SCREEN

namespace platform {

class Terminal : public Display {
 public:
  // Alternate screen, raw mode, no echo; restored by stop(), at exit and on SIGTERM,
  // SIGHUP and crash signals. False, with the reason in why, when stdin or stdout is
  // not a terminal or the terminal's type is not known.
  bool start(std::string& why);
  void stop();
  ~Terminal() override { stop(); }
  // Sends the cells that changed since the last flush; below 80x25 shows a notice.
  void flush(const Screen& screen) override;
  // Start-up text mode: 3 with colours, 7 without or with NO_COLOR set.
  int startmode() const;

 private:
  short pair(int fg, int bg);
  void draw(int x, int y, Cell cell, bool mono);
  void resize();
  void notice();

  ::screen* screen_ = nullptr;
  bool utf8_ = false;     // the locale is UTF-8: CP437 goes out as Unicode
  bool valid_ = false;    // shadow_ is what the terminal shows
  bool mono_ = false;     // shadow_ was drawn as a monochrome adapter
  bool noticed_ = false;  // the size notice is up
  uint64_t generation_ = 0;
  struct Caret {
    int x, y;
    CursorShape shape;
    bool operator==(const Caret&) const = default;
  };
  Caret caret_{0, 0, CursorShape::normal};
  Screen::Cells shadow_{};
  std::array<std::array<short, 8>, 16> pairs_{};  // ANSI fg x bg -> colour pair
  int nextpair_ = 1;
};

// Keys from the terminal's stdin, decoded into DOS codes. Flushes the display before
// it looks for a key, so that what was drawn is seen while the program waits; pace
// waits as long as the pacing allows, kbhit not at all.
class TerminalKeyboard : public Keyboard {
 public:
  TerminalKeyboard(Display& display, Screen& screen, Clock& clock)
      : display_(display), screen_(screen), pace_(clock) {}
  bool kbhit() override;
  void pace() override;
  int getch() override;

 private:
  bool fill(int timeoutms);
  Display& display_;
  Screen& screen_;
  Pace pace_;
  std::deque<int> keys_;
};

}  // namespace platform
