/*
 * Runs the conio-style calls against an in-memory screen, scripted keys, a test clock and
 * simulated ports, with no terminal involved. The calls are free functions that work on whatever
 * parts install() was last given, so the fixture wires its own in before each test and takes them
 * out afterwards. Tests act through the conio calls and check the outcome on the parts themselves
 * as well as through the calls. Keys have to be queued before a call that reads them, and time
 * passes only when a test moves it.
 */
#include "platform/conio.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/platform.h"

namespace platform {
namespace {

// A headless console wired into the conio calls.
class Conio : public testing::Test {
 protected:
  void SetUp() override { install({&screen, &keys, &clock, &ports, &display}); }
  // The installed pointers refer to members of this fixture, so they are withdrawn before those
  // members are destroyed.
  void TearDown() override { install({}); }

  struct CountingDisplay : Display {
    void flush(const Screen&) override { ++flushes; }
    int flushes = 0;
  };

  // Types keys, then reads a line of at most limit characters.
  std::string line(int limit) {
    // cgets takes the limit from the first byte and puts the length it read in the second; the
    // text follows them.
    buf[0] = char(limit);
    std::string text = cgets(buf);
    EXPECT_EQ(uint8_t(buf[1]), text.size());
    return text;
  }

  Screen screen;
  ScriptKeyboard keys;
  TestClock clock;
  Ports ports;
  CountingDisplay display;
  char buf[260] = {};
};

TEST_F(Conio, CprintfWritesAtTheCursor) {
  gotoxy(3, 2);
  textcolor(14);
  // The result counts the line end too: five visible characters plus CR and LF make 7.
  EXPECT_EQ(cprintf("%d-%s\r\n", 42, "ab"), 7);
  EXPECT_EQ(screen.row(2).substr(0, 8), "  42-ab ");
  EXPECT_EQ(screen.at(3, 2).attr, 0x0E);
  EXPECT_EQ(wherex(), 1);
  EXPECT_EQ(wherey(), 3);
}

// 300 characters fill three rows of 80 and 60 columns of the fourth, so neither the result nor the
// output is cut short.
TEST_F(Conio, CprintfTakesLongTexts) {
  const std::string text(300, 'x');
  EXPECT_EQ(cprintf("%s", text.c_str()), 300);
  EXPECT_EQ(screen.row(4).substr(0, 61), std::string(60, 'x') + " ");
}

TEST_F(Conio, CgetsEditsTheLine) {
  struct Case {
    const char* typed;
    bool leftarrow;
    int limit;
    const char* text;
  };
  const Case cases[] = {
      {"abc\r", false, 10, "abc"},
      {"abc\bd\r", false, 10, "abd"},
      {"ab\x1B\tc\r", false, 10, "abc"},  // control keys are not text
      {"abcdef\r", false, 3, "abc"},      // beyond the limit: ignored
      {"\b\bx\r", false, 5, "x"},         // nothing to take back
      {"ab", true, 5, "aZ"},              // Left takes back, then Z
  };
  for (const auto& c : cases) {
    // Each case must use up all its keys, even those beyond the limit, or the remainder would
    // start the next line.
    keys.type(c.typed);
    if (c.leftarrow) {
      keys.ext(LEFT);
      keys.ext(DEL);  // other extended keys are ignored
      keys.type("Z\r");
    }
    EXPECT_EQ(line(c.limit), c.text) << c.typed;
  }
}

TEST_F(Conio, CgetsEchoesAndRubsOut) {
  gotoxy(5, 3);
  keys.type("abc\b\b\r");
  EXPECT_EQ(line(20), "a");
  EXPECT_EQ(screen.row(3).substr(0, 8), "    a   ");
  EXPECT_EQ(wherex(), 6);  // the line end is not printed
  EXPECT_EQ(wherey(), 3);
}

// Window edges are screen positions, but the cursor is relative to the window: (4, 5) here is
// screen column 5, row 7. normattr stays at the start-up colour whatever textattr sets.
TEST_F(Conio, GettextInfoAndCursor) {
  window(2, 3, 40, 20);
  gotoxy(4, 5);
  textattr(0x1F);
  text_info info;
  gettextinfo(&info);
  EXPECT_EQ(info.winleft, 2);
  EXPECT_EQ(info.wintop, 3);
  EXPECT_EQ(info.winright, 40);
  EXPECT_EQ(info.winbottom, 20);
  EXPECT_EQ(info.attribute, 0x1F);
  EXPECT_EQ(info.normattr, 0x07);
  EXPECT_EQ(info.currmode, C80);
  EXPECT_EQ(info.screenwidth, 80);
  EXPECT_EQ(info.screenheight, 25);
  EXPECT_EQ(info.curx, 4);
  EXPECT_EQ(info.cury, 5);
  _setcursortype(_NOCURSOR);
  EXPECT_EQ(screen.cursor(), CursorShape::none);
  _setcursortype(_NORMALCURSOR);
  EXPECT_EQ(screen.cursor(), CursorShape::normal);
}

TEST_F(Conio, SavesAndRestoresTheScreen) {
  cputs("saved");
  // 80 by 25 cells of two bytes each, character and attribute.
  uint8_t scr[4000];
  EXPECT_EQ(gettext(1, 1, 80, 25, scr), 1);
  clrscr();
  EXPECT_EQ(puttext(1, 1, 80, 25, scr), 1);
  EXPECT_EQ(screen.row(1).substr(0, 5), "saved");
  EXPECT_EQ(gettext(1, 1, 81, 25, scr), 0);
}

TEST_F(Conio, TimeComesFromTheClockAndDelayFlushes) {
  const int32_t ticks = biostime();
  // The screen is flushed before the wait, so that what was drawn is visible during it. 1000 ms
  // are 18.2 ticks, which from the test clock's fixed start turn the count 18 times.
  delay(1000);
  EXPECT_EQ(display.flushes, 1);
  EXPECT_EQ(msecs(), 1000);
  EXPECT_EQ(biostime() - ticks, 18);
  EXPECT_EQ(systime(), clock.seconds());
}

TEST_F(Conio, KeysComeFromTheKeyboard) {
  EXPECT_EQ(kbhit(), 0);
  keys.ext(F1);
  EXPECT_EQ(kbhit(), 1);
  // An extended key takes two reads, a 0 and then its code.
  EXPECT_EQ(getch(), 0);
  EXPECT_EQ(getch(), F1);
}

TEST_F(Conio, PortsWithoutADeviceReadFF) {
  ParallelPort lpt;
  std::vector<std::pair<uint16_t, uint8_t>> writes;
  lpt.onwrite = [&](uint16_t port, uint8_t value) { writes.emplace_back(port, value); };
  ports.attach(&lpt);
  outportb(0x378, 0x5A);
  outportb(0x379, 0x11);  // nobody's: dropped
  EXPECT_EQ(inportb(0x378), 0x5A);
  EXPECT_EQ(inportb(0x2F8), 0xFF);
  EXPECT_EQ(writes, (std::vector<std::pair<uint16_t, uint8_t>>{{0x378, 0x5A}}));
  // The port object is local to this test, so it is detached before it goes out of scope; the
  // address then reads as empty again.
  ports.detach(&lpt);
  EXPECT_EQ(inportb(0x378), 0xFF);
}

// In a child process: a stop request stays set for the rest of the program.
TEST_F(Conio, StopRequestEndsWaits) {
  // A key is waiting, yet kbhit and getch must still throw: the stop request comes first. Throwing
  // doesn't use it up, so all three calls throw and it is still set at the end.
  EXPECT_EXIT(
      {
        keys.type("x");
        requeststop();
        int thrown = 0;
        for (auto wait : {+[] { kbhit(); }, +[] { getch(); }, +[] { delay(1); }}) {
          try {
            wait();
          } catch (const StopRequest&) {
            ++thrown;
          }
        }
        std::_Exit(thrown == 3 && stoprequested() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// Screen calls need an installed screen and throw without one, while a port read answers as if no
// device were there.
TEST(ConioUnwired, FailsClearly) {
  install({});
  EXPECT_THROW(clrscr(), std::logic_error);
  EXPECT_EQ(inportb(0x378), 0xFF);
}

}  // namespace
}  // namespace platform
