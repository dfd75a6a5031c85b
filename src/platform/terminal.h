#pragma once
// The terminal: ncursesw draws the screen model, raw bytes from stdin become keys.
#include <array>
#include <cstdint>
#include <string>

#include "platform/pace.h"
#include "platform/platform.h"
#include "platform/waiters.h"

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
  // Gives the terminal back to the shell and stops the program's job, as Ctrl-Z does
  // elsewhere; when the job goes on (fg), takes the terminal again and redraws it all.
  void suspend();
  // Sends the cells that changed since the last flush; below 80x25 shows a notice.
  void flush(const Screen& screen) override;
  // Start-up text mode: 3 with colours, 7 without or with NO_COLOR set.
  int startmode() const;
  // The terminal is smaller than 80x25: the notice is up in place of the screen.
  bool toosmall() const { return noticed_; }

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

// Keys from the terminal's stdin, decoded into DOS codes; Ctrl-Z suspends the program
// rather than being a key. While the terminal is too small to show the screen, only
// space (the emergency stop) and HOME are given; the other keys wait until it is back.
// Stdin is read in every wait of the program, each byte with the time it came, so that
// keys typed apart during a wait stay apart and a chord's bytes stay together. Flushes
// the display before it looks for a key, so that what was drawn is seen while the
// program waits; pace waits as long as the pacing allows, kbhit not at all.
class TerminalKeyboard : public Keyboard, public Waiter {
 public:
  TerminalKeyboard(Terminal& terminal, Screen& screen, Clock& clock);
  ~TerminalKeyboard() override;
  TerminalKeyboard(const TerminalKeyboard&) = delete;
  TerminalKeyboard& operator=(const TerminalKeyboard&) = delete;
  bool kbhit() override;
  void pace() override;
  int getch() override;
  void fds(std::vector<pollfd>& into) override;
  void serve() override;
  bool serveready(const pollfd* mine, size_t n) override;

 private:
  void readinput();
  bool fill(int timeoutms);
  void rest(int timeoutms);
  bool decode();
  void waitmore(int64_t until);
  void take(const std::deque<int>& key);
  void release();
  Terminal& terminal_;
  Screen& screen_;
  Clock& clock_;
  Pace pace_;
  std::deque<Arrival> arrivals_;
  std::deque<int> keys_;
  std::deque<int> held_;  // keys typed while the screen could not be seen
  bool closed_ = false;   // stdin has ended
};

}  // namespace platform
