#pragma once
// The 80x25 text screen model: the conio of the DOS compilers, kept as cells.
#include <array>
#include <cstdint>
#include <string>

namespace platform {

constexpr int screenwidth = 80;
constexpr int screenheight = 25;

// One character cell: a code-page-437 byte and a text attribute
// (low nibble foreground, bits 4-6 background, bit 7 blink).
struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
  bool operator==(const Cell&) const = default;
};

enum class CursorShape { none, normal };

class Screen {
 public:
  Screen();

  // Window in screen coordinates (1-based, inclusive); positions are relative to it.
  void window(int left, int top, int right, int bottom);
  void gotoxy(int x, int y);
  int wherex() const;
  int wherey() const;

  void clrscr();
  void clreol();

  void textcolor(int colour);
  void textbackground(int colour);
  void textattr(int attribute);
  int attribute() const { return attr_; }

  // Writes at the cursor: \r, \n (down, same column), \b (left, no erase), \a ignored;
  // wraps at the window's right edge and scrolls at its bottom.
  void putch(uint8_t ch);
  void puts(const char* text);

  // Rectangles as (character, attribute) byte pairs, row by row, in screen
  // coordinates; a rectangle that does not fit the screen is ignored.
  static bool fits(int left, int top, int right, int bottom);
  void gettext(int left, int top, int right, int bottom, uint8_t* dest) const;
  void puttext(int left, int top, int right, int bottom, const uint8_t* src);

  void setcursor(CursorShape shape);
  CursorShape cursor() const { return cursor_; }

  // Text mode 2, 3 or 7; 2 and 7 render as a monochrome adapter does.
  void textmode(int mode);
  int mode() const { return mode_; }

  const Cell& at(int x, int y) const;  // screen coordinates, 1-based
  using Cells = std::array<Cell, screenwidth * screenheight>;
  const Cells& cells() const { return cells_; }  // row by row
  int cursorx() const;                           // cursor in screen coordinates, 1-based
  int cursory() const;
  struct Window {
    int left, top, right, bottom;
  };
  Window current() const { return win_; }

  // Counts every change; a renderer compares it to know whether to flush.
  uint64_t generation() const { return generation_; }

  // The screen as UTF-8 text, one line per row, trailing blanks kept.
  std::string dump() const;
  std::string row(int y) const;

 private:
  Cell& cell(int x, int y);
  void scrollup();
  void touch() { ++generation_; }

  Cells cells_{};
  Window win_{1, 1, screenwidth, screenheight};
  int x_ = 1, y_ = 1;  // window-relative
  uint8_t attr_ = 0x07;
  int mode_ = 3;
  CursorShape cursor_ = CursorShape::normal;
  uint64_t generation_ = 0;
};

// Unicode for each code-page-437 byte.
char32_t cp437(uint8_t ch);
// The code-page-437 byte (80h-FFh) that shows a code point, or -1 when none does.
int cp437byte(char32_t cp);
// A code point as UTF-8.
std::string utf8(char32_t cp);

}  // namespace platform
