/*
 * Keeps the text screen as an array of cells with a window, a window-relative cursor and a current
 * attribute, and turns the conio calls into changes of these. Writes go through cell(), which
 * shares the bounds check of at(), while cursorx() and cursory() turn the cursor into screen
 * coordinates. Calls that change cells or the cursor raise the generation through touch(); an
 * attribute change alone does not, since it shows only in later writes.
 */
#include "platform/screen.h"

#include <stdexcept>
#include <utility>

namespace platform {

namespace {

// Code page 437 as Unicode; 00h shows as a blank.
constexpr std::array<char32_t, 256> cp437table = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Window-relative: a window from column 10 to 20 takes x from 1 to 11.
bool inside(const Screen::Window& w, int x, int y) {
  return x >= 1 && y >= 1 && x <= w.right - w.left + 1 && y <= w.bottom - w.top + 1;
}

}  // namespace

char32_t cp437(uint8_t ch) { return cp437table[ch]; }

// The search starts at 80h, so plain ASCII gives -1 and the caller must handle it before; U+00E9
// gives 82h.
int cp437byte(char32_t cp) {
  for (int b = 0x80; b <= 0xFF; ++b)
    if (cp437table[b] == cp) return b;
  return -1;
}

// The lead byte tells the length and each later byte carries six bits: U+2502 becomes E2 94 82.
std::string utf8(char32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += char(cp);
  } else if (cp < 0x800) {
    s += char(0xC0 | (cp >> 6));
    s += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += char(0xE0 | (cp >> 12));
    s += char(0x80 | ((cp >> 6) & 0x3F));
    s += char(0x80 | (cp & 0x3F));
  } else {
    s += char(0xF0 | (cp >> 18));
    s += char(0x80 | ((cp >> 12) & 0x3F));
    s += char(0x80 | ((cp >> 6) & 0x3F));
    s += char(0x80 | (cp & 0x3F));
  }
  return s;
}

bool Screen::fits(int left, int top, int right, int bottom) {
  return left >= 1 && top >= 1 && right <= screenwidth && bottom <= screenheight && left <= right &&
         top <= bottom;
}

Screen::Screen() = default;

void Screen::window(int left, int top, int right, int bottom) {
  if (!fits(left, top, right, bottom)) return;
  win_ = {left, top, right, bottom};
  // The old position may lie outside the new window, so the cursor goes home.
  x_ = y_ = 1;
  touch();
}

void Screen::gotoxy(int x, int y) {
  // A position outside the window leaves the cursor where it was.
  if (!inside(win_, x, y)) return;
  x_ = x;
  y_ = y;
  touch();
}

int Screen::wherex() const { return x_; }
int Screen::wherey() const { return y_; }
// With the window's left edge at 10, x_ 3 is screen column 12.
int Screen::cursorx() const { return win_.left + x_ - 1; }
int Screen::cursory() const { return win_.top + y_ - 1; }

// Blanks the window in the current attribute and homes the cursor.
void Screen::clrscr() {
  for (int y = win_.top; y <= win_.bottom; ++y)
    for (int x = win_.left; x <= win_.right; ++x) cell(x, y) = {' ', attr_};
  x_ = y_ = 1;
  touch();
}

// Blanks from the cursor to the window's right edge.
void Screen::clreol() {
  for (int x = cursorx(); x <= win_.right; ++x) cell(x, cursory()) = {' ', attr_};
  touch();
}

// The foreground and the blink bit, as DOS takes them from one colour number.
void Screen::textcolor(int colour) { attr_ = uint8_t((attr_ & 0x70) | (colour & 0x8F)); }
void Screen::textbackground(int colour) {
  // Only three bits of the colour fit: 9 gives background 1, and the blink bit stays as
  // textcolor() set it.
  attr_ = uint8_t((attr_ & 0x8F) | ((colour << 4) & 0x70));
}
void Screen::textattr(int attribute) { attr_ = uint8_t(attribute); }

void Screen::putch(uint8_t ch) {
  const int width = win_.right - win_.left + 1;
  const int height = win_.bottom - win_.top + 1;
  switch (ch) {
    case '\r':
      x_ = 1;
      break;
    case '\n':
      ++y_;
      break;
    case '\b':
      if (x_ > 1) --x_;
      break;
    case '\a':
      break;
    default:
      cell(cursorx(), cursory()) = {ch, attr_};
      // The wrap comes right after the last column is written, so a character in the bottom right
      // corner scrolls the window at once.
      if (++x_ > width) {
        x_ = 1;
        ++y_;
      }
  }
  if (y_ > height) {
    // y_ grows by at most one a call, so one scroll always brings it back inside.
    scrollup();
    y_ = height;
  }
  touch();
}

void Screen::puts(const char* text) {
  for (; *text; ++text) putch(uint8_t(*text));
}

// Moves the window's lines up one; the new bottom line is blank in the current attribute.
void Screen::scrollup() {
  // From the top down, so that each line is read before it is overwritten.
  for (int y = win_.top; y < win_.bottom; ++y)
    for (int x = win_.left; x <= win_.right; ++x) cell(x, y) = cell(x, y + 1);
  for (int x = win_.left; x <= win_.right; ++x) cell(x, win_.bottom) = {' ', attr_};
}

// dest must hold two bytes a cell, 4000 for the whole screen; it stays untouched when the
// rectangle does not fit.
void Screen::gettext(int left, int top, int right, int bottom, uint8_t* dest) const {
  if (!fits(left, top, right, bottom)) return;
  for (int y = top; y <= bottom; ++y)
    for (int x = left; x <= right; ++x) {
      const Cell& c = at(x, y);
      *dest++ = c.ch;
      *dest++ = c.attr;
    }
}

void Screen::puttext(int left, int top, int right, int bottom, const uint8_t* src) {
  if (!fits(left, top, right, bottom)) return;
  for (int y = top; y <= bottom; ++y)
    for (int x = left; x <= right; ++x) {
      cell(x, y) = {src[0], src[1]};
      src += 2;
    }
  touch();
}

void Screen::setcursor(CursorShape shape) {
  cursor_ = shape;
  touch();
}

// Modes 2, 3 and 7 only; a mode change resets the window and attribute and clears.
void Screen::textmode(int mode) {
  if (mode != 2 && mode != 3 && mode != 7) return;
  mode_ = mode;
  // Window and attribute are reset first, because clrscr() blanks just the window, in the current
  // attribute.
  win_ = {1, 1, screenwidth, screenheight};
  attr_ = 0x07;
  clrscr();
}

const Cell& Screen::at(int x, int y) const {
  if (x < 1 || y < 1 || x > screenwidth || y > screenheight)
    throw std::out_of_range("screen cell out of range");
  // Row by row from 0: column 80 of row 25 is index 1999.
  return cells_[size_t((y - 1) * screenwidth + (x - 1))];
}

// Casting const away is sound here, since this non-const member runs on an object that may be
// changed.
Cell& Screen::cell(int x, int y) { return const_cast<Cell&>(std::as_const(*this).at(x, y)); }

// The string is longer than 80 bytes when characters outside ASCII take two or three each.
std::string Screen::row(int y) const {
  std::string s;
  for (int x = 1; x <= screenwidth; ++x) s += utf8(cp437(at(x, y).ch));
  return s;
}

std::string Screen::dump() const {
  std::string s;
  for (int y = 1; y <= screenheight; ++y) s += row(y) + '\n';
  return s;
}

}  // namespace platform
