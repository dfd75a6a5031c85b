#pragma once
// How the terminal shows a cell: pure rules, kept apart from ncurses so tests reach them.
#include <cstdint>

namespace platform {

// A monochrome adapter's look for an attribute (text modes 2 and 7, or no colours).
struct MonoStyle {
  bool invisible = false, reverse = false, underline = false, bold = false, blink = false;
  bool operator==(const MonoStyle&) const = default;
};
MonoStyle monostyle(uint8_t attr);

// The ANSI colour number (0-15) of a DOS colour number (0-15).
int ansicolour(int dos);

// The line-drawing piece of a CP437 box-drawing or block character, for terminals
// that only have the line-drawing set; single and double lines look alike there.
enum class Piece {
  none,
  hline,
  vline,
  ulcorner,
  urcorner,
  llcorner,
  lrcorner,
  ltee,
  rtee,
  ttee,
  btee,
  plus,
  board,
  block
};
Piece pieceof(uint8_t ch);

// The nearest ASCII character to a CP437 character.
char asciiof(uint8_t ch);

}  // namespace platform
