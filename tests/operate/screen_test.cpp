// The operate screen, the status panel and the console helpers.
#include "operate/screen.h"

#include "operate/console.h"
#include "platform/conio.h"
#include "state/tables.h"
#include "support/scenario.h"

namespace {

using OperateScreen = Scenario;

// Setting forceupdate makes dispinfo paint every row of the panel. Throttle index n is shown on
// row 17 + n, so KEYBOARD, index 8, lands on row 25. row() offsets count from 0 but attr() columns
// count from 1: the "x" at offset 24 of row 14 is column 25.
TEST_F(OperateScreen, SetupscreenDrawsTheFixedRegions) {
  setupscreen();
  c.forceupdate = 1;
  throttle[KEYBOARD].active = 1;
  throttle[KEYBOARD].type = TYPE_KEYBOARD;
  dispinfo();
  EXPECT_EQ(row(1).substr(0, 17), " VURIDA v 1.33 CI");
  EXPECT_EQ(row(1).substr(29, 12), "Operate Mode");
  EXPECT_EQ(attr(1, 1), 0x1E);  // yellow on blue
  EXPECT_EQ(row(2).substr(0, 12), " locomotive");
  EXPECT_EQ(attr(2, 2), 0x74);  // hotkey letter red on light grey
  EXPECT_EQ(attr(3, 2), 0x70);
  EXPECT_EQ(row(13).substr(0, 18), " [SPACE] in EMERGE");
  EXPECT_EQ(row(14).substr(0, 27), std::string(23, ' ') + "Exit");
  EXPECT_EQ(attr(25, 14), 0x74);  // the x of Exit
  EXPECT_EQ(row(16).substr(0, 60), "Th T Spd Dir     F1  F2  F3  F4  FL   Controlled locomotives");
  EXPECT_EQ(row(16).substr(62, 3), "  Q");
  EXPECT_EQ(attr(1, 16), 0x35);
  EXPECT_EQ(attr(65, 16), 0x31);
  EXPECT_EQ(row(17), " 1 A   0 REVERSE Unplugged   -  -  -");
  EXPECT_EQ(row(25), " 9 K   0 REVERSE OFF OFF OFF OFF OFF");
  EXPECT_EQ(attr(31, 3), 0x06);  // banner in brown
  // Setup must leave the console window and its colour selected, or later prints would land in the
  // menu or the panel.
  EXPECT_EQ(screen_.current().left, 30);
  EXPECT_EQ(screen_.attribute(), 0x07);
}

// A changed throttle is enough to repaint its row, but a changed locomotive is not: code that
// alters locos has to set forceupdate, which dispinfo clears once it has drawn.
TEST_F(OperateScreen, PanelRedrawsOnlyChangedRows) {
  setupscreen();
  c.forceupdate = 1;
  dispinfo();
  throttle[2].speed = 31;
  throttle[2].dir = 1;
  locos[7].active = 1;
  locos[7].throttle = 4;
  locos[7].inv = 1;
  dispinfo();
  EXPECT_EQ(row(19), " 3 A  28 FORWARD Unplugged   -  -  -");
  EXPECT_EQ(row(21), " 5 A   0 REVERSE Unplugged   -  -  -");  // locos alone: no redraw
  c.forceupdate = 1;
  dispinfo();
  EXPECT_EQ(row(21), " 5 A   0 REVERSE Unplugged   -  -  -  -7");
  EXPECT_EQ(c.forceupdate, 0);
}

struct Step {
  int spmode, speed, shown;
};

// Moving speed codes run from 4 to 31. Mode 2 shows the code less 3, so 31 gives 28; mode 1 puts
// two codes on one step, so 4 and 5 both give 1, and 30 and 31 both give 14.
TEST_F(OperateScreen, ShownStepFollowsTheSpeedMode) {
  const Step cases[] = {{2, 0, 0}, {2, 4, 1}, {2, 31, 28}, {1, 0, 0},
                        {1, 4, 1}, {1, 5, 1}, {1, 30, 14}, {1, 31, 14}};
  setupscreen();
  for (const Step& s : cases) {
    throttle[0].spmode = s.spmode;
    throttle[0].speed = s.speed;
    c.forceupdate = 1;
    dispinfo();
    EXPECT_EQ(std::stoi(row(17).substr(4, 4)), s.shown) << s.spmode << " " << s.speed;
  }
}

// A type B throttle takes the next input for its switches, so throttle 3 on row 19 has no input
// left and is shown as unavailable.
TEST_F(OperateScreen, EmergencyAndHighlightAndUnavailableRows) {
  setupscreen();
  throttle[1].active = 1;
  throttle[1].type = TYPE_B;
  functhrottle = 1;
  c.emergency = 1;
  c.forceupdate = 1;
  dispinfo();
  EXPECT_EQ(row(18), " 2 B *EMERGENCY* OFF OFF OFF OFF OFF");
  EXPECT_EQ(attr(6, 18), 0x3C);   // light red
  EXPECT_EQ(attr(18, 18), 0x39);  // highlighted cells light blue
  EXPECT_EQ(row(19), "  ---------- Unavailable ---------");
}

TEST_F(OperateScreen, StatusFlagsShowQuietAndRefresh) {
  setupscreen();
  c.quiet = 1;
  c.refresh = 1;
  c.forceupdate = 1;
  dispinfo();
  EXPECT_EQ(row(16).substr(62, 9), "  Q     R");
  c.quiet = 0;
  c.refresh = 0;
  // forceupdate is already 0 here, so the flags have to be repainted without it. row() drops
  // trailing blanks, which leaves the 60 characters of the heading.
  dispinfo();
  EXPECT_EQ(row(16).size(), 60u);
}

// Thirty two-digit numbers need far more than the 80 columns. Row 18 is checked as well, because a
// list that wrapped would overwrite it.
TEST_F(OperateScreen, LongLocomotiveListsAreCutBeforeTheLastColumn) {
  setupscreen();
  for (int j = 10; j < 40; ++j) {
    locos[j].active = 1;
    locos[j].throttle = 0;
  }
  c.forceupdate = 1;
  dispinfo();
  std::string r = row(17);
  EXPECT_LT(r.size(), 80u);
  EXPECT_EQ(r.substr(r.size() - 4), " ...");
  EXPECT_EQ(row(18).substr(0, 4), " 2 A");
}

TEST_F(OperateScreen, MonoAttributes) {
  c.mono = 1;
  const std::pair<int, int> colours[] = {{4, 0x02}, {6, 0x07}, {7, 0x07}, {12, 0x70},
                                         {1, 0x70}, {0, 0x70}, {14, 0x70}};
  // The background changes along with the text colour, as from 0x07 to 0x70 between colours 7 and
  // 12, so the order of calls leaves no trace.
  for (auto [col, a] : colours) {
    mtextcolor(col);
    EXPECT_EQ(screen_.attribute(), a) << col;
  }
  mtextbackground(0);
  EXPECT_EQ(screen_.attribute(), 0x07);
  mtextbackground(3);
  EXPECT_EQ(screen_.attribute(), 0x70);
}

// An ampersand gives the next character the second colour; one at the very end has nothing to mark
// and is dropped.
TEST_F(OperateScreen, Cprintf2MarksHotkeysAndHidesTheAmpersand) {
  window(1, 1, 80, 25);
  textattr(0x00);
  gotoxy(1, 1);
  cprintf2("a&bc&", 7, 4);
  EXPECT_EQ(row(1), "abc");
  EXPECT_EQ(attr(1, 1), 0x07);
  EXPECT_EQ(attr(2, 1), 0x04);
  EXPECT_EQ(attr(3, 1), 0x07);
  EXPECT_EQ(screen_.attribute(), 0x07);
}

TEST_F(OperateScreen, ClrcyanClearsThePanelAndKeepsTheConsoleCursor) {
  setupscreen();
  // The position is relative to the console window, so both the window and the cursor must be
  // restored.
  gotoxy(5, 3);
  clrcyan();
  EXPECT_EQ(row(16), "");
  EXPECT_EQ(attr(1, 16) & 0x70, 0x30);
  EXPECT_EQ(wherex(), 5);
  EXPECT_EQ(wherey(), 3);
  EXPECT_EQ(screen_.current().left, 30);
}

TEST_F(OperateScreen, MygetsBoundsTheLineToTheBuffer) {
  consolewindow();
  type("hello world\r");
  // Six bytes hold five characters and the closing zero; the rest of the typed line is dropped.
  char small[6];
  mygets(small);
  EXPECT_STREQ(small, "hello");
}

}  // namespace
