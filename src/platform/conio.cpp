/*
 * Forwards DOS-style console, keyboard, time and port calls to the services that
 * platform::current() holds at the moment of the call. Screen, keyboard and clock are required,
 * and using a missing one throws; the display and the ports may be absent. kbhit, getch and delay
 * first run checkstop() and servewaiters(), so a program that loops on them keeps the waiters
 * served. Codes from ungetch wait in a queue that kbhit and getch look at before the keyboard.
 */
#include "platform/conio.h"

#include <cstdarg>
#include <cstdio>
#include <deque>
#include <stdexcept>
#include <string>

#include "platform/pace.h"
#include "platform/platform.h"
#include "platform/waiters.h"

namespace {

using platform::current;

template <typename Service>
Service& need(Service* service, const char* what) {
  if (!service) throw std::logic_error(std::string("no ") + what + " installed");
  return *service;
}

std::deque<int> givenback;  // codes that ungetch gave back, the next first

platform::Screen& screen() { return need(current().screen, "screen"); }
platform::Keyboard& keyboard() { return need(current().keyboard, "keyboard"); }
platform::Clock& clock() { return need(current().clock, "clock"); }

// Takes back the last character of a line being typed.
void rubout(char* buf) {
  // The caller makes sure that the count is above 0, as it would wrap otherwise.
  --buf[1];
  cputs("\b \b");
}

}  // namespace

void window(int left, int top, int right, int bottom) { screen().window(left, top, right, bottom); }
void gotoxy(int x, int y) { screen().gotoxy(x, y); }
int wherex() { return screen().wherex(); }
int wherey() { return screen().wherey(); }
void clrscr() { screen().clrscr(); }
void clreol() { screen().clreol(); }
void textcolor(int colour) { screen().textcolor(colour); }
void textbackground(int colour) { screen().textbackground(colour); }
void textattr(int attribute) { screen().textattr(attribute); }

int cprintf(const char* format, ...) {
  char small[256];
  va_list args;
  va_start(args, format);
  va_list again;
  // The first vsnprintf uses up args, so a second pass needs its own copy.
  va_copy(again, args);
  const int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  std::string text;
  // n is the full length without the closing zero: 255 characters still fit in small, while 256
  // take the second pass, with 257 bytes of which the last is dropped again. A negative n prints
  // nothing and is returned.
  if (n >= int(sizeof small)) {
    text.resize(size_t(n) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(size_t(n));
  } else if (n > 0) {
    text.assign(small, size_t(n));
  }
  va_end(again);
  for (char c : text) screen().putch(uint8_t(c));
  return n;
}

int putch(int ch) {
  screen().putch(uint8_t(ch));
  return uint8_t(ch);
}

int cputs(const char* text) {
  int last = 0;
  for (; *text; ++text) last = putch(uint8_t(*text));
  return last;
}

int gettext(int left, int top, int right, int bottom, void* dest) {
  // A rectangle that does not fit leaves dest untouched.
  if (!platform::Screen::fits(left, top, right, bottom)) return 0;
  screen().gettext(left, top, right, bottom, static_cast<uint8_t*>(dest));
  return 1;
}

int puttext(int left, int top, int right, int bottom, const void* src) {
  if (!platform::Screen::fits(left, top, right, bottom)) return 0;
  screen().puttext(left, top, right, bottom, static_cast<const uint8_t*>(src));
  return 1;
}

void _setcursortype(int shape) {
  // _SOLIDCURSOR and _NORMALCURSOR give the same cursor.
  screen().setcursor(shape == _NOCURSOR ? platform::CursorShape::none
                                        : platform::CursorShape::normal);
}

void gettextinfo(text_info* info) {
  const platform::Screen& s = screen();
  const auto w = s.current();
  *info = {uint8_t(w.left),     uint8_t(w.top),         uint8_t(w.right),
           uint8_t(w.bottom),   uint8_t(s.attribute()), 0x07,
           uint8_t(s.mode()),   platform::screenheight, platform::screenwidth,
           uint8_t(s.wherex()), uint8_t(s.wherey())};
}

void textmode(int mode) { screen().textmode(mode); }

// Takes printable characters up to the limit in buf[0]; Backspace and Left take back
// the last one, Enter ends the line (and is not echoed), other keys are ignored.
char* cgets(char* buf) {
  // The buffer needs limit + 3 bytes: two counts, the text and the zero. Read as unsigned, the
  // limit can reach 255.
  const int limit = uint8_t(buf[0]);
  buf[1] = 0;
  for (;;) {
    const int c = getch();
    const int len = uint8_t(buf[1]);
    if (c == '\r') break;
    if (c == 0) {
      // getch stands first so that the scan code is consumed even on an empty line; left waiting,
      // it would be taken as a typed character.
      if (getch() == platform::LEFT && len > 0) rubout(buf);
    } else if (c == '\b') {
      if (len > 0) rubout(buf);
    } else if (c >= ' ' && len < limit) {
      buf[2 + len] = char(c);
      ++buf[1];
      putch(c);
    }
  }
  buf[2 + uint8_t(buf[1])] = 0;
  return buf + 2;
}

int kbhit() {
  platform::checkstop();
  platform::servewaiters();
  return !givenback.empty() || keyboard().kbhit() ? 1 : 0;
}

int getch() {
  platform::checkstop();
  platform::servewaiters();
  if (givenback.empty()) return keyboard().getch();
  const int code = givenback.front();
  givenback.pop_front();
  return code;
}

// Given back in reverse: for an extended key first the scan code, then the 0, so that getch
// delivers 0 first.
void ungetch(int code) { givenback.push_front(code); }

int32_t systime() { return clock().seconds(); }
int32_t biostime() {
  platform::tickread();
  return clock().ticks();
}
int64_t msecs() { return clock().millis(); }

void delay(unsigned ms) {
  platform::checkstop();
  platform::servewaiters();
  // Flushed before the sleep, so that what was drawn shows during the wait.
  if (auto* display = current().display) display->flush(screen());
  clock().delay(ms);
}

uint8_t inportb(uint16_t port) {
  auto* ports = current().ports;
  // Without ports a read gives all ones, so bioscom's command 0 returns FFFFh.
  return ports ? ports->in(port) : 0xFF;
}

void outportb(uint16_t port, uint8_t value) {
  if (auto* ports = current().ports) ports->out(port, value);
}
