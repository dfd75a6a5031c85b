// The CV table editor.
#include "service/editor.h"

#include "service/dectypes.h"
#include "service/servicefixture.h"
#include "service/servicemode.h"
#include "state/tables.h"

namespace {

const std::string up("\0H", 2);
const std::string down("\0P", 2);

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
  when(
      [&] {
        x = screen_.cursorx();
        y = screen_.cursory();
        return true;
      },
      "\x1bn");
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
  when(
      [&] {
        x = screen_.cursorx();
        y = screen_.cursory();
        return true;
      },
      "5\x1bn");
  run();
  EXPECT_EQ(x, 27 + 5);
  EXPECT_EQ(y, 16);
  EXPECT_EQ(cvvals[11], 5);
}

struct Edge {
  int place;
  int row;            // of the screen
  const char* shown;  // columns 73-80 of that row after typing 255
};

// A hundred CVs make ten columns of eight: the last column's fields end at the right
// edge, where a write would wrap into the next row or, in the bottom row, scroll.
TEST_F(Editor, FieldsAtTheRightEdgeNeverWrapNorScroll) {
  std::string type = "Wide\r\n";
  for (int cv = 1; cv <= 100; ++cv) type += std::to_string(cv) + "\r\n";
  file("A.DEC", type);
  const Edge cases[] = {{90, 16, "  91 255"}, {99, 25, " 100 25 "}};
  for (const Edge& edge : cases) {
    SCOPED_TRACE(edge.place);
    std::string keys = "e";
    for (int i = 0; i < edge.place; ++i) keys += down;
    afterread(keys + "255" + up + "\x1bn");
    run();
    EXPECT_EQ(cvvals[edge.place + 1], 255);
    EXPECT_EQ(screen_.row(edge.row).substr(72, 8), edge.shown);
    EXPECT_EQ(screen_.row(16).substr(0, 8), "   1   3");  // not scrolled
    EXPECT_EQ(screen_.row(17).substr(0, 8), "   2   0");  // not written into
  }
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
