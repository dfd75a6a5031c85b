// The CV table editor.
#include "service/editor.h"

#include "service/dectypes.h"
#include "service/servicefixture.h"
#include "service/servicemode.h"
#include "state/tables.h"

namespace {

const std::string up("\0H", 2);
const std::string down("\0P", 2);
const std::string pgup("\0I", 2), pgdn("\0Q", 2);

class Editor : public Service {
 protected:
  // A type listing CVs 1, 7 and 29, read on entry.
  void SetUp() override {
    Service::SetUp();
    file("A.DEC", "Edit type\r\n1 Address\r\n7 Version\r\n29 Configuration\r\n");
    c.curdec = 0;
    c.autoload = 1;
  }
  bool shows(const std::string& text) const { return messages().find(text) != std::string::npos; }
  // Keeps where the cursor stands once the keys so far are used, then types keys.
  void cursorthen(int& x, int& y, const std::string& keys) {
    when(
        [&, this] {
          x = screen_.cursorx();
          y = screen_.cursory();
          return true;
        },
        keys);
  }
};

struct Typed {
  const char* keys;
  int value;
  const char* field;  // the entry's value field as left on the screen
};

TEST_F(Editor, DigitsUpTo255AndBackspace) {
  const Typed cases[] = {{"255", 255, "255"}, {"256", 25, "25 "}, {"300", 30, "30 "},
                         {"007", 7, "007"},   {"12\b", 1, "1  "}, {"\b", 0, "   "},
                         {"1234", 123, "123"}};
  for (const Typed& t : cases) {
    SCOPED_TRACE(t.keys);
    afterread(std::string("e") + t.keys + "\x1bn");
    run();
    EXPECT_EQ(cvvals[1], t.value);
    EXPECT_EQ(getchange(1), 1);
    EXPECT_EQ(screen_.row(16).substr(5, 3), t.field);
    EXPECT_EQ(attr(6, 16), t.field[0] == ' ' ? 0x31 : 0x34);
    EXPECT_TRUE(shows("Do you want to save your changes? (y/n)\nOK\n"));
  }
}

TEST_F(Editor, CursorFollowsTheDigitsAndBackspace) {
  int x = 0, y = 0;
  afterread("e12\b");
  cursorthen(x, y, "\x1bn");
  run();
  EXPECT_EQ(x, 7);  // after the 1
  EXPECT_EQ(y, 16);
}

TEST_F(Editor, UpAndDownRedrawInRedOrBlueAndStopAtTheEnds) {
  afterread("e" + up + "9" + down + down + down + "4" + up + "\x1bn");
  run();
  EXPECT_EQ(row(16), "   1   9 Address");
  EXPECT_EQ(row(17), "   7  20 Version");
  EXPECT_EQ(row(18), "  29   4 Configuration");
  EXPECT_EQ(attr(8, 16), 0x34);  // changed: red
  EXPECT_EQ(attr(8, 17), 0x31);  // only redrawn: blue
  EXPECT_EQ(attr(8, 18), 0x34);
  EXPECT_EQ(cvvals[29], 4);
  EXPECT_EQ(getchange(7), 0);
}

TEST_F(Editor, DownFromPlaceNineGoesToTheTopOfTheNextColumn) {
  std::string type = "Many\r\n";
  for (int cv = 1; cv <= 25; ++cv) type += std::to_string(cv) + " CV\r\n";
  file("A.DEC", type);
  std::string keys = "e";
  for (int i = 0; i < 10; ++i) keys += down;
  int x = 0, y = 0;
  afterread(keys);
  cursorthen(x, y, "5\x1bn");
  run();
  EXPECT_EQ(x, 27 + 5);
  EXPECT_EQ(y, 16);
  EXPECT_EQ(cvvals[11], 5);
}

struct Edge {
  int place;
  int row;            // of the screen
  const char* shown;  // columns 41-48 of that row after typing 255
};

// A hundred CVs are a page of eighty and one of twenty, the second shown once the read
// has filled the first: back on the first, Down from its last entry turns to the
// second, where the cursor goes on in its two columns; no field is written outside its
// place, nor does the bottom row scroll.
TEST_F(Editor, DownPastTheLastEntryOfAPageTurnsTheTable) {
  std::string type = "Wide\r\n";
  for (int cv = 1; cv <= 100; ++cv) type += std::to_string(cv) + "\r\n";
  file("A.DEC", type);
  const Edge cases[] = {{90, 16, "  91 255"}, {99, 25, " 100 255"}};
  for (const Edge& edge : cases) {
    SCOPED_TRACE(edge.place);
    std::string keys = pgup + "e";
    for (int i = 0; i < edge.place; ++i) keys += down;
    afterread(keys + "255" + up + "\x1bn");
    run();
    EXPECT_EQ(cvvals[edge.place + 1], 255);
    EXPECT_EQ(screen_.row(edge.row).substr(40, 8), edge.shown);
    EXPECT_EQ(attr(46, edge.row), 0x34);                  // red: changed
    EXPECT_EQ(screen_.row(16).substr(0, 8), "  81   0");  // the second page, not scrolled
    EXPECT_EQ(screen_.row(17).substr(0, 8), "  82   0");
    EXPECT_EQ(screen_.row(25).substr(48), std::string(32, ' '));
  }
}

// PgUp and PgDn in the editor turn the table and keep the cursor's place on the page;
// the values changed on a page come back red when it is shown again.
TEST_F(Editor, PageKeysTurnTheTableWithTheCursor) {
  std::string type = "Wide\r\n";
  for (int cv = 1; cv <= 100; ++cv) type += std::to_string(cv) + "\r\n";
  file("A.DEC", type);
  int x = 0, y = 0;
  afterread(pgup + "e" + down + "7" + pgdn + "9" + pgup);
  cursorthen(x, y, "\x1bn");
  run();
  EXPECT_EQ(cvvals[2], 7);
  EXPECT_EQ(cvvals[82], 9);
  EXPECT_EQ(visit.page, 0);
  EXPECT_EQ(screen_.row(17).substr(0, 8), "   2   7");  // back on the first page
  EXPECT_EQ(attr(8, 17), 0x34);
  EXPECT_EQ(x, 6);  // the cursor on place 1 again
  EXPECT_EQ(y, 17);
}

TEST_F(Editor, EscapeThenYLeadsIntoTheSaveQuestion) {
  afterread("e42\x1by");
  when([this] { return shows("Save changes to"); }, "c");
  run();
  EXPECT_TRUE(
      shows("Do you want to save your changes? (y/n)\nSave changes to disk, loco or cancel?\n"
            "Cancelled\n"));
  EXPECT_EQ(getchange(1), 1);  // cancelled: the marks stay
}

TEST_F(Editor, EscapeThenNKeepsTheReadGoing) {
  when([] { return visit.cvlpos == 1; }, "e5\x1bn");
  afterread("");
  run();
  EXPECT_EQ(cvvals[1], 5);
  EXPECT_EQ(row(18), "  29   6 Configuration");  // read after the editor
}

TEST_F(Editor, NothingToEditWithoutListedCvs) {
  c.curdec = -1;
  now("e");
  run();
  EXPECT_FALSE(shows("Do you want to save"));
  c.curdec = 0;
  file("A.DEC", "Zero only\r\n0 Nought\r\n");
  afterread("e7\x1bn");
  run();
  EXPECT_EQ(cvvals[0], 7);  // the editor stands on CV 0, where its cursor is
}

}  // namespace
