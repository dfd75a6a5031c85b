/*
 * Checks the text screen as a grid of 80 by 25 cells, each a character and an attribute, and the
 * conversions between code page 437, Unicode and UTF-8. Text goes through the cursor, which moves
 * inside the current window and wraps or scrolls at its edges, while at(), row(), gettext and
 * puttext use coordinates of the whole screen. Both kinds count from 1. Each test makes its own
 * Screen, so no state passes between them.
 */
#include "platform/screen.h"

#include <gtest/gtest.h>

#include <vector>

namespace platform {
namespace {

// The first n characters of a row, for short expectations.
std::string left(const Screen& s, int y, size_t n) { return s.row(y).substr(0, n); }

TEST(Screen, StartsBlankWithTheCursorHome) {
  Screen s;
  EXPECT_EQ(s.at(1, 1), (Cell{' ', 0x07}));
  EXPECT_EQ(s.at(80, 25), (Cell{' ', 0x07}));
  EXPECT_EQ(s.cursorx(), 1);
  EXPECT_EQ(s.cursory(), 1);
  EXPECT_EQ(s.mode(), 3);
}

TEST(Screen, ControlCharacters) {
  struct Case {
    const char* text;
    const char* row1;
    const char* row2;
    // Where the cursor ends. After "ab" it is in column 3, so "\ncd" fills columns 3 and 4 of row
    // 2 and leaves it at 5, 2.
    int x, y;
  };
  const Case cases[] = {
      {"ab\rc", "cb  ", "    ", 2, 1},   // \r back to column 1
      {"ab\ncd", "ab  ", "  cd", 5, 2},  // \n down, same column
      {"ab\r\ncd", "ab  ", "cd  ", 3, 2}, {"abc\b\bX", "aXc ", "    ", 3, 1},  // \b left, no erase
      {"\b\bA", "A   ", "    ", 2, 1},  // \b stops at column 1
      {"a\ab", "ab  ", "    ", 3, 1},   // \a ignored
  };
  for (const auto& c : cases) {
    Screen s;
    s.puts(c.text);
    SCOPED_TRACE(c.text);
    EXPECT_EQ(left(s, 1, 4), c.row1);
    EXPECT_EQ(left(s, 2, 4), c.row2);
    EXPECT_EQ(s.wherex(), c.x);
    EXPECT_EQ(s.wherey(), c.y);
  }
}

TEST(Screen, WrapsPastTheRightEdgeOfTheWindow) {
  Screen s;
  // Five columns wide: "abcde" fills the first row and "fg" wraps to the next, leaving the cursor
  // in window column 3.
  s.window(11, 3, 15, 6);
  s.puts("abcdefg");
  // The string counts from 0, so screen column 11 is at offset 10.
  EXPECT_EQ(s.row(3).substr(10, 5), "abcde");
  EXPECT_EQ(s.row(4).substr(10, 5), "fg   ");
  EXPECT_EQ(s.at(16, 3).ch, ' ');  // nothing past the window
  EXPECT_EQ(s.wherex(), 3);
  EXPECT_EQ(s.wherey(), 2);
}

TEST(Screen, ScrollsTheWindowClearingTheNewLineInTheCurrentAttribute) {
  Screen s;
  s.puts("outside");
  s.window(1, 2, 10, 4);
  // Fills all three rows of the window, so the next line feed has to scroll and "one" is lost.
  s.puts("one\r\ntwo\r\nthree");
  // Set before the scroll, because the new line is cleared in the attribute current at that
  // moment.
  s.textattr(0x1E);
  s.puts("\r\nfour");
  EXPECT_EQ(left(s, 1, 7), "outside");  // above the window: untouched
  EXPECT_EQ(left(s, 2, 5), "two  ");
  EXPECT_EQ(left(s, 3, 5), "three");
  EXPECT_EQ(left(s, 4, 5), "four ");
  EXPECT_EQ(s.at(1, 4), (Cell{'f', 0x1E}));
  EXPECT_EQ(s.at(10, 4), (Cell{' ', 0x1E}));  // cleared in the new attribute
  EXPECT_EQ(s.at(11, 4), (Cell{' ', 0x07}));  // beside the window: untouched
  EXPECT_EQ(s.wherey(), 3);
}

TEST(Screen, WritingTheLastCellOfTheScreenScrolls) {
  Screen s;
  s.gotoxy(80, 25);
  // The cursor moves on right after the write, past the last cell; that scrolls the screen and
  // carries the X up to row 24.
  s.putch('X');
  EXPECT_EQ(s.at(80, 24).ch, 'X');
  EXPECT_EQ(s.cursorx(), 1);
  EXPECT_EQ(s.cursory(), 25);
}

TEST(Screen, GotoxyIsWindowRelativeAndIgnoresPlacesOutsideIt) {
  Screen s;
  s.window(10, 5, 30, 8);
  EXPECT_EQ(s.cursorx(), 10);  // window() homes the cursor
  s.gotoxy(3, 2);
  EXPECT_EQ(s.cursorx(), 12);
  EXPECT_EQ(s.cursory(), 6);
  // The window is 21 columns by 4 rows, so 22 and 5 are each one too far, and 0 is one too low.
  // The cursor must stay at 3, 2.
  for (auto [x, y] : {std::pair{0, 1}, {1, 0}, {22, 1}, {1, 5}}) {
    s.gotoxy(x, y);
    EXPECT_EQ(s.wherex(), 3);
    EXPECT_EQ(s.wherey(), 2);
  }
  s.putch('Q');
  EXPECT_EQ(s.at(12, 6).ch, 'Q');
}

TEST(Screen, IgnoresInvalidWindows) {
  Screen s;
  s.window(5, 5, 20, 10);
  // Each row breaks one rule: left or top below 1, right above 80, bottom above 25, left past
  // right, top past bottom. The window set before has to survive them all.
  const int bad[][4] = {{0, 1, 10, 10}, {1, 0, 10, 10},  {1, 1, 81, 10},
                        {1, 1, 10, 26}, {11, 1, 10, 10}, {1, 11, 10, 10}};
  for (const auto& w : bad) {
    s.window(w[0], w[1], w[2], w[3]);
    EXPECT_EQ(s.current().left, 5);
    EXPECT_EQ(s.current().bottom, 10);
  }
}

TEST(Screen, ClrscrFillsTheWindowInTheCurrentAttributeAndHomes) {
  Screen s;
  s.puts("keep");
  s.window(3, 2, 6, 3);
  s.textcolor(14);
  s.textbackground(1);
  // Moves the cursor off the window's first cell, so that its return shows clrscr homes it.
  s.puts("xx");
  s.clrscr();
  EXPECT_EQ(s.at(3, 2), (Cell{' ', 0x1E}));
  EXPECT_EQ(s.at(6, 3), (Cell{' ', 0x1E}));
  EXPECT_EQ(s.at(7, 3), (Cell{' ', 0x07}));
  EXPECT_EQ(left(s, 1, 4), "keep");
  EXPECT_EQ(s.cursorx(), 3);
  EXPECT_EQ(s.cursory(), 2);
}

TEST(Screen, ClreolClearsToTheWindowsRightEdge) {
  Screen s;
  s.puts(std::string(80, '#').c_str());
  s.window(5, 1, 10, 5);
  // Window column 3 is screen column 7, so columns 7 to 10 are cleared and the # signs from 11 on
  // stay.
  s.gotoxy(3, 1);
  s.textattr(0x70);
  s.clreol();
  EXPECT_EQ(s.row(1).substr(0, 12), "######    ##");
  EXPECT_EQ(s.at(7, 1).attr, 0x70);
  EXPECT_EQ(s.wherex(), 3);  // the cursor stays
}

TEST(Screen, ColoursSetTheirBitsOnly) {
  struct Case {
    // A colour of -1 is not set at all, which shows that the other bits keep their value.
    int start, fg, bg, attr;
  };
  // In the last case only the low three bits of 12 count: 12 & 7 is 4, giving 0x4E.
  const Case cases[] = {
      {0x07, 14, 1, 0x1E},
      {0x07, 0x80 + 4, 7, 0xF4},  // BLINK + RED sets bit 7
      {0xF4, 2, -1, 0x72},        // a plain colour clears blink, keeps background
      {0x1E, -1, 12, 0x4E},       // backgrounds take three bits
  };
  for (const auto& c : cases) {
    Screen s;
    s.textattr(c.start);
    if (c.fg >= 0) s.textcolor(c.fg);
    if (c.bg >= 0) s.textbackground(c.bg);
    EXPECT_EQ(s.attribute(), c.attr) << c.fg << " " << c.bg;
  }
}

TEST(Screen, GettextAndPuttextRoundTripTheWholeScreen) {
  Screen s;
  // 80 * 25 cells of two bytes, the character first and then its attribute.
  std::vector<uint8_t> image(4000);
  // i * 7 alone would repeat every eight rows, as 8 * 160 is a multiple of 256. Adding the row
  // number makes every row different, so a misplaced row shows.
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7 + i / 160);
  s.puttext(1, 1, 80, 25, image.data());
  // Cell 2 of row 1 starts at byte 2, and row 2 at byte 160.
  EXPECT_EQ(s.at(2, 1), (Cell{image[2], image[3]}));
  EXPECT_EQ(s.at(1, 2), (Cell{image[160], image[161]}));
  std::vector<uint8_t> back(4000);
  s.gettext(1, 1, 80, 25, back.data());
  EXPECT_EQ(back, image);
}

TEST(Screen, GettextTakesARectangleRowByRowInScreenCoordinates) {
  Screen s;
  s.window(20, 10, 40, 20);  // the window does not matter
  // Window place 1, 1 is screen place 20, 10, the corner that gettext is given below.
  s.gotoxy(1, 1);
  s.textattr(0x1F);
  s.puts("ab");
  s.gotoxy(1, 2);
  s.puts("cd");
  uint8_t rect[8];
  s.gettext(20, 10, 21, 11, rect);
  const uint8_t want[8] = {'a', 0x1F, 'b', 0x1F, 'c', 0x1F, 'd', 0x1F};
  EXPECT_TRUE(std::equal(rect, rect + 8, want));
  EXPECT_FALSE(Screen::fits(0, 1, 2, 2));
  // Left past right is refused, while a rectangle of a single cell is accepted.
  EXPECT_FALSE(Screen::fits(3, 1, 2, 2));
  EXPECT_TRUE(Screen::fits(80, 25, 80, 25));
}

TEST(Screen, TextmodeResetsWindowAttributeAndScreen) {
  Screen s;
  s.window(5, 5, 10, 10);
  s.textattr(0x4F);
  s.puts("x");
  s.textmode(7);
  EXPECT_EQ(s.mode(), 7);
  EXPECT_EQ(s.attribute(), 0x07);
  EXPECT_EQ(s.current().left, 1);
  EXPECT_EQ(s.current().bottom, 25);
  EXPECT_EQ(s.at(5, 5), (Cell{' ', 0x07}));
  EXPECT_EQ(s.cursorx(), 1);
  // Ignored as a whole: the mode stays 7.
  s.textmode(9);  // not a text mode this console has
  EXPECT_EQ(s.mode(), 7);
}

TEST(Screen, GenerationCountsChanges) {
  Screen s;
  const auto g = s.generation();
  s.putch('a');
  EXPECT_GT(s.generation(), g);
}

TEST(Screen, DumpIsUtf8OneLinePerRow) {
  Screen s;
  s.puts("\xDA\xC4\xBF");
  const std::string dump = s.dump();
  EXPECT_EQ(s.row(1), "┌─┐" + std::string(77, ' '));
  // Sizes count bytes: three line characters of three bytes each and 77 spaces make 86, not 80.
  EXPECT_EQ(dump.substr(0, s.row(1).size() + 1), s.row(1) + "\n");
  EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 25);
  // Reading outside the screen throws, whereas gotoxy ignores such places.
  EXPECT_THROW(s.at(81, 1), std::out_of_range);
}

TEST(Cp437, MapsToUnicode) {
  // Control codes have glyphs of their own here, such as the face at 0x01; 0x00 shows as a space.
  const std::pair<uint8_t, char32_t> cases[] = {
      {0x00, U' '},      {0x01, U'\u263A'}, {0x41, U'A'},      {0x7F, U'\u2302'},
      {0x80, U'\u00C7'}, {0xB0, U'\u2591'}, {0xC4, U'\u2500'}, {0xB3, U'\u2502'},
      {0xDA, U'\u250C'}, {0xBF, U'\u2510'}, {0xC0, U'\u2514'}, {0xD9, U'\u2518'},
      {0xCD, U'\u2550'}, {0xE1, U'\u00DF'}, {0xFE, U'\u25A0'}, {0xFF, U'\u00A0'},
  };
  for (auto [byte, cp] : cases) EXPECT_EQ(cp437(byte), cp) << int(byte);
}

TEST(Cp437, MapsBackForTypedCharacters) {
  // A result of -1 covers both ASCII and characters the code page lacks, so a caller has to deal
  // with ASCII itself.
  EXPECT_EQ(cp437byte(U'\u00FC'), 0x81);
  EXPECT_EQ(cp437byte(U'\u2500'), 0xC4);
  EXPECT_EQ(cp437byte(U'\u20AC'), -1);  // the euro sign is not in the code page
  EXPECT_EQ(cp437byte(U'A'), -1);       // ASCII is typed as itself
}

TEST(Utf8, EncodesEachLength) {
  // One sample for each length from one to four bytes. 0xE9 splits into 00011 and 101001, giving
  // C3 A9.
  EXPECT_EQ(utf8(U'A'), "A");
  EXPECT_EQ(utf8(U'\u00E9'), "\xC3\xA9");
  EXPECT_EQ(utf8(U'\u2500'), "\xE2\x94\x80");
  EXPECT_EQ(utf8(U'\U0001F600'), "\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace platform
