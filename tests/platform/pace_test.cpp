// The pace of the operate loop: full rate while things change, then waits until the next
// BIOS tick.
#include "platform/pace.h"

#include <gtest/gtest.h>

#include "platform/waiters.h"

namespace platform {
namespace {

class Pacing : public ::testing::Test {
 public:
  // Past the start and the settling time, with nothing changed since, and more than
  // a millisecond before the next tick, so that a full rate shows.
  void settle() {
    pace.wait(screen);
    clock.advance(Pace::settlems);
    if (clock.untilchange() == 1) clock.advance(1);
    ASSERT_EQ(pace.wait(screen), clock.untilchange());
  }
  TestClock clock;
  Screen screen;
  Pace pace{clock};
};

TEST_F(Pacing, FullRateAtStartThenUntilTheNextTick) {
  EXPECT_EQ(pace.wait(screen), 1);
  clock.advance(Pace::settlems - 1);
  EXPECT_EQ(pace.wait(screen), 1);
  clock.advance(1);
  const int wait = pace.wait(screen);
  EXPECT_EQ(wait, clock.untilchange());
  EXPECT_GE(wait, 1);
  EXPECT_LE(wait, 55);
}

TEST_F(Pacing, EachChangeBringsBackTheFullRateForTheSettlingTime) {
  struct Case {
    const char* what;
    void (*change)(Pacing&);
  };
  const Case cases[] = {
      {"a key", [](Pacing& p) { p.pace.changed(); }},
      {"new text on the screen", [](Pacing& p) { p.screen.putch('A'); }},
      {"the cursor moved", [](Pacing& p) { p.screen.gotoxy(5, 5); }},
      {"busy()", [](Pacing&) { busy(); }},
      {"a wake()",
       [](Pacing&) {
         wake();
         waitfor({}, 0);
       }},
  };
  for (const Case& c : cases) {
    settle();
    c.change(*this);
    EXPECT_EQ(pace.wait(screen), 1) << c.what;
    clock.advance(Pace::settlems - 1);
    EXPECT_EQ(pace.wait(screen), 1) << c.what;
    clock.advance(1);
    EXPECT_EQ(pace.wait(screen), clock.untilchange()) << c.what;
  }
}

TEST_F(Pacing, TheSameTextWrittenAgainIsNoChange) {
  screen.puts("idle");
  screen.gotoxy(1, 1);
  settle();
  screen.puts("idle");  // an idle pass redraws what was there
  screen.gotoxy(1, 1);
  EXPECT_EQ(pace.wait(screen), clock.untilchange());
}

}  // namespace
}  // namespace platform
