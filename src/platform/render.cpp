#include "platform/render.h"

namespace platform {

// 07h normal, 70h reverse, 0Fh bright, 01h underline, 00h invisible, and in general:
// equal foreground and background hide the text, a background reverses it, blue on
// black underlines it, the intensity bit brightens it.
MonoStyle monostyle(uint8_t attr) {
  const int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
  MonoStyle s;
  s.blink = attr & 0x80;
  if (fg == bg) {
    s.invisible = true;
    return s;
  }
  s.reverse = bg != 0;
  s.underline = bg == 0 && (fg & 7) == 1;
  s.bold = fg & 8;
  return s;
}

// DOS numbers blue in bit 0 and red in bit 2; ANSI the other way round.
int ansicolour(int dos) { return (dos & 0x0A) | ((dos & 1) << 2) | ((dos >> 2) & 1); }

Piece pieceof(uint8_t ch) {
  switch (ch) {
    case 0xC4:
    case 0xCD:
      return Piece::hline;
    case 0xB3:
    case 0xBA:
      return Piece::vline;
    case 0xDA:
    case 0xC9:
    case 0xD5:
    case 0xD6:
      return Piece::ulcorner;
    case 0xBF:
    case 0xBB:
    case 0xB8:
    case 0xB7:
      return Piece::urcorner;
    case 0xC0:
    case 0xC8:
    case 0xD4:
    case 0xD3:
      return Piece::llcorner;
    case 0xD9:
    case 0xBC:
    case 0xBE:
    case 0xBD:
      return Piece::lrcorner;
    case 0xC3:
    case 0xCC:
    case 0xC6:
    case 0xC7:
      return Piece::ltee;
    case 0xB4:
    case 0xB9:
    case 0xB5:
    case 0xB6:
      return Piece::rtee;
    case 0xC2:
    case 0xCB:
    case 0xD1:
    case 0xD2:
      return Piece::ttee;
    case 0xC1:
    case 0xCA:
    case 0xCF:
    case 0xD0:
      return Piece::btee;
    case 0xC5:
    case 0xCE:
    case 0xD8:
    case 0xD7:
      return Piece::plus;
    case 0xB0:
    case 0xB1:
      return Piece::board;
    case 0xB2:
    case 0xDB:
      return Piece::block;
    default:
      return Piece::none;
  }
}

char asciiof(uint8_t ch) {
  static constexpr char low[] = " oo****.ooo**dd*><|!PS_|^v><L-^v";
  static constexpr char high[] =
      "CueaaaaceeeiiiAA"
      "EaAooouuyOUcLYPf"
      "aiounNao?--++!<>"
      "###|++++++|+++++"
      "++++-+++++++++=+"
      "+++++++++++#_||~"
      "aBgpSsutFTOd8fen"
      "=+><||/~o..vn2# ";
  static_assert(sizeof low == 33 && sizeof high == 129);
  if (ch < 0x20) return low[ch];
  if (ch == 0x7F) return '^';
  if (ch >= 0x80) return high[ch - 0x80];
  return char(ch);
}

}  // namespace platform
