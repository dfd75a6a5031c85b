/*
 * Checks how DOS text cells are translated for a terminal: attributes to monochrome styles, colour
 * numbers to ANSI order, and characters to line pieces or plain ASCII. The tests are tables of
 * bytes and results, and need neither a screen nor a terminal.
 */
#include "platform/render.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(MonoStyle, ShowsAttributesAsAMonochromeAdapter) {
  struct Case {
    uint8_t attr;
    MonoStyle style;
  };
  // Equal foreground and background hide the text, as in 0x77. 0x1E has background 1 and bit 3
  // set, hence reverse and bold.
  const Case cases[] = {
      {0x07, {}},
      {0x70, {.reverse = true}},
      {0x0F, {.bold = true}},
      {0x01, {.underline = true}},
      {0x09, {.underline = true, .bold = true}},
      {0x00, {.invisible = true}},
      {0x77, {.invisible = true}},
      {0x1E, {.reverse = true, .bold = true}},  // a colour screen's yellow on blue
      {0x87, {.blink = true}},
      {0x02, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(monostyle(c.attr), c.style) << std::hex << int(c.attr);
}

TEST(AnsiColour, SwapsRedAndBlue) {
  // Bits 0 and 2 change places and bit 3 stays: 1 becomes 4, 9 becomes 12.
  const int ansi[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
  for (int dos = 0; dos < 16; ++dos) EXPECT_EQ(ansicolour(dos), ansi[dos]) << dos;
}

TEST(LineDrawing, BoxCharactersHaveLinePieces) {
  EXPECT_EQ(pieceof(0xC4), Piece::hline);
  EXPECT_EQ(pieceof(0xCD), Piece::hline);
  EXPECT_EQ(pieceof(0xBA), Piece::vline);
  EXPECT_EQ(pieceof(0xC9), Piece::ulcorner);
  EXPECT_EQ(pieceof(0xD9), Piece::lrcorner);
  EXPECT_EQ(pieceof(0xC5), Piece::plus);
  EXPECT_EQ(pieceof(0xDB), Piece::block);
  EXPECT_EQ(pieceof('A'), Piece::none);
  EXPECT_EQ(pieceof(0x81), Piece::none);
}

TEST(LineDrawing, OtherCharactersFallBackToNearestAscii) {
  const std::pair<uint8_t, char> cases[] = {
      {'A', 'A'},  {0x00, ' '}, {0x10, '>'}, {0x81, 'u'}, {0x9A, 'U'},
      {0xE1, 'B'}, {0xF8, 'o'}, {0xFF, ' '}, {0xC4, '-'}, {0xB3, '|'},
  };
  for (auto [ch, ascii] : cases) EXPECT_EQ(asciiof(ch), ascii) << int(ch);
  // An int counter, since a uint8_t would never reach 256.
  for (int ch = 0; ch < 256; ++ch) {
    const char a = asciiof(uint8_t(ch));
    EXPECT_TRUE(a >= ' ' && a <= '~') << ch;
  }
}

}  // namespace
}  // namespace platform
