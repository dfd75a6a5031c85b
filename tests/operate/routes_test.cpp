// Route scripts: the start on "r", one line a pass, the grammar and its silent skips.
#include "operate/routes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "operate/loop.h"
#include "platform/conio.h"
#include "platform/keyboard.h"
#include "state/tables.h"
#include "support/scenario.h"

namespace {

class Routes : public Scenario {
 protected:
  void SetUp() override {
    Scenario::SetUp();
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void script(const std::string& name, const std::string& text) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
  }
  // The console's text without the empty rows below it.
  std::string printed() const {
    std::string text = console();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  // Starts a script of the given text and runs its first step on a clear console.
  void runone(const std::string& text) {
    script("one.rot", text);
    type("one\r");
    routestart();
    clrscr();
    driver_.clear();
    routestep();
  }
};

struct Line {
  const char* text;
  const char* printed;  // on the console, "" for nothing
  const char* call;     // the driver call, "" for none
  int64_t waited;       // ms the loop was held
};

TEST_F(Routes, EachLineIsJudgedByItsFirstCharacter) {
  const Line cases[] = {
      {"s5+", "Switch 5+", "AH=21 AL=01 BX=0002 CL=01", 0},
      {"s8-", "Switch 8-", "AH=21 AL=01 BX=0002 CL=06", 0},
      {"s1+\r", "Switch 1+", "AH=21 AL=01 BX=0001 CL=01", 0},
      {"s +7-", "Switch 7-", "AH=21 AL=01 BX=0002 CL=04", 0},
      {"a5 3-", "Accessory 5 3-", "AH=21 AL=00 BX=0005 CL=03", 0},
      {"a12 7+x", "Accessory 12 7+", "AH=21 AL=01 BX=000C CL=07", 0},
      {"w250", "Waiting 250 ms", "", 250},
      {"w40000", "Waiting 40000 ms", "", 40000},
      {"w70000", "Waiting 4464 ms", "", 4464},
      {"w0", "Waiting 0 ms", "", 0},
      {"*Train leaves", "Train leaves", "", 0},
      {"* two  blanks ", " two  blanks", "", 0},
      // passed over without a word
      {"s5 +", "", "", 0},
      {"S5+", "", "", 0},
      {" s5+", "", "", 0},
      {"", "", "", 0},
      {"s5", "", "", 0},
      {"s+", "", "", 0},
      {"s5*", "", "", 0},
      {"s0+", "", "", 0},
      {"s-3+", "", "", 0},
      {"s2045+", "", "", 0},
      {"a5 3", "", "", 0},
      {"a5+", "", "", 0},
      {"a5 3 -", "", "", 0},
      {"a5 8+", "", "", 0},
      {"a-1 0+", "", "", 0},
      {"a512 0+", "", "", 0},
      {"w", "", "", 0},
      {"wait", "", "", 0},
      {"w-5", "", "", 0},
      {"W250", "", "", 0},
      {"x s5+", "", "", 0},
  };
  start();
  for (const Line& l : cases) {
    const int64_t before = clock_.millis();
    runone(std::string(l.text) + "\n");
    EXPECT_EQ(printed(), l.printed) << l.text;
    std::vector<std::string> expected;
    if (*l.call) expected = {std::string(l.call) + " -> AX=0000"};
    EXPECT_EQ(calls(), expected) << l.text;
    EXPECT_EQ(clock_.millis() - before, l.waited) << l.text;
  }
}

// A line of more than 79 characters is read in pieces, each judged by its own start.
TEST_F(Routes, ALongLineIsReadInPiecesOf79) {
  start();
  runone("*" + std::string(78, '=') + "s5+" + std::string(80, 'w') + "\n");
  EXPECT_EQ(printed(), std::string(51, '=') + "\n" + std::string(27, '='));
  clrscr();
  routestep();  // "s5+" and 76 more
  EXPECT_EQ(printed(), "Switch 5+");
  clrscr();
  routestep();  // the last four "w" and the line end: no number
  EXPECT_EQ(printed(), "");
  routestep();
  EXPECT_EQ(printed(), "End of route");
  EXPECT_EQ(route, nullptr);
}

// A line of 78 characters fills the piece with its CR; the LF after it is no line.
TEST_F(Routes, ACrLfAtTheEndOfAPieceIsOneLineEnd) {
  start();
  runone("*" + std::string(77, '=') + "\r\ns5+\r\n");
  EXPECT_EQ(printed(), std::string(51, '=') + "\n" + std::string(26, '='));
  clrscr();
  routestep();
  EXPECT_EQ(printed(), "Switch 5+");
  clrscr();
  routestep();
  EXPECT_EQ(printed(), "End of route");
}

TEST_F(Routes, AThreeLineRouteTakesThreePassesThenEnds) {
  script("yard.rot", "s5+\r\nw250\r\n*Train leaves\r\n");
  start();
  type("ryard\r");
  passes(1);
  EXPECT_NE(console().find("Enter name of route: yard\n"), std::string::npos) << console();
  ASSERT_NE(route, nullptr);
  driver_.clear();
  passes(1);
  EXPECT_EQ(calls(), std::vector<std::string>{"AH=21 AL=01 BX=0002 CL=01 -> AX=0000"});
  EXPECT_NE(console().find("Switch 5+\n"), std::string::npos) << console();
  const int64_t before = clock_.millis();
  passes(1);
  EXPECT_EQ(clock_.millis() - before, 250);
  EXPECT_NE(console().find("Waiting 250 ms\n"), std::string::npos) << console();
  passes(1);
  EXPECT_NE(console().find("Train leaves\n"), std::string::npos) << console();
  EXPECT_EQ(console().find("End of route"), std::string::npos);
  passes(1);
  EXPECT_NE(console().find("End of route\n"), std::string::npos) << console();
  EXPECT_EQ(route, nullptr);
  passes(2);
  EXPECT_EQ(calls().size(), 1u);
}

// Missing, a folder, a FIFO with no writer (opening it must not wait for one), a
// device: none of them is a route, and none says anything.
TEST_F(Routes, ANameThatIsNoOrdinaryFileStartsNothingAndSaysNothing) {
  ASSERT_EQ(mkdir((dir_ + "/folder.rot").c_str(), 0777), 0);
  ASSERT_EQ(mkfifo((dir_ + "/fifo.rot").c_str(), 0666), 0);
  ASSERT_EQ(symlink("/dev/null", (dir_ + "/device.rot").c_str()), 0);
  start();
  for (const char* name : {"nowhere", "folder", "fifo", "device"}) {
    clrscr();
    type("r" + std::string(name) + "\r");
    passes(2);
    EXPECT_EQ(route, nullptr) << name;
    EXPECT_EQ(console().find("End of route"), std::string::npos) << name;
    EXPECT_EQ(console().find(".rot"), std::string::npos) << name;
  }
}

// A stop during a wait acts at once, whoever gives it: the wait ends, the script stops
// there, and the loop's command step raises the emergency as for the key. Keys typed
// meanwhile other than the space wait for the loop, in order.
TEST_F(Routes, AnEmergencyEndsTheWaitAndTheScript) {
  enum Who { key, station, remote };
  const struct {
    const char* who;
    Who stop;
  } cases[] = {{"space key", key}, {"station", station}, {"remote controller", remote}};
  start();
  for (const auto& k : cases) {
    c.emergency = 0;
    driver_.emergency = false;
    ch = -1;
    const int64_t at = clock_.millis() + 5000;
    bool given = false;
    keys_.onidle = [&] {
      if (!given && clock_.millis() >= at) {
        given = true;
        if (k.stop == key) type("a ");
        if (k.stop == station) driver_.emergency = true;
        if (k.stop == remote) c.emergency = 1;
      }
    };
    runone("w20000\ns1+\n");
    EXPECT_GE(clock_.millis(), at) << k.who;
    EXPECT_LE(clock_.millis(), at + 50) << k.who;
    EXPECT_EQ(printed(), "Waiting 20000 ms\nRoute stopped by the emergency") << k.who;
    EXPECT_EQ(route, nullptr) << k.who;
    EXPECT_EQ(ch, ' ') << k.who;
    EXPECT_TRUE(calls().empty()) << k.who;
    if (k.stop == key) {
      EXPECT_EQ(kbhit() ? getch() : -1, 'a');  // typed before the space
    }
    EXPECT_FALSE(kbhit()) << k.who;
  }
}

// Keys typed during a wait that ends on its time are the loop's, in order.
TEST_F(Routes, KeysTypedDuringAWaitStayForTheLoop) {
  start();
  const int64_t at = clock_.millis() + 100;
  bool typed = false;
  keys_.onidle = [&] {
    if (!typed && clock_.millis() >= at) {
      typed = true;
      type("x");
      ext(platform::HOME);
      type("y");
    }
  };
  runone("w250\n");
  EXPECT_EQ(printed(), "Waiting 250 ms");
  EXPECT_NE(route, nullptr);
  const int expected[] = {'x', 0, platform::HOME, 'y'};
  for (int code : expected) EXPECT_EQ(getch(), code);
}

TEST_F(Routes, ANewRouteReplacesTheRunningOne) {
  script("first.rot", "*first 1\n*first 2\n");
  script("second.rot", "*second 1\n");
  start();
  type("rfirst\r");
  passes(2);
  type("rsecond\r");
  passes(3);  // first's second line and the start of second; second's line; its end
  const std::string text = console();
  const size_t first2 = text.find("first 2\n"), again = text.find("route: second\n"),
               second1 = text.find("second 1\n"), end = text.find("End of route\n");
  ASSERT_NE(end, std::string::npos) << text;
  EXPECT_LT(first2, again) << text;
  EXPECT_LT(again, second1) << text;
  EXPECT_LT(second1, end) << text;
  EXPECT_EQ(text.find("End of route", end + 1), std::string::npos) << text;
  EXPECT_EQ(route, nullptr);
}

}  // namespace
