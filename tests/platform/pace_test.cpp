// The pace of the operate loop: full rate while things change, then waits until the next
// second, or the next BIOS tick when the passes read the ticks.
#include "platform/pace.h"

#include <gtest/gtest.h>

#include "platform/waiters.h"

namespace platform {
namespace {

class Pacing : public ::testing::Test {
 public:
  // Past the start and the settling time, with nothing changed since, and more than
  // a millisecond before the next second, so that a full rate shows.
  void settle() {
    pace.wait(screen);
    clock.advance(Pace::settlems);
    if (clock.untilsecond() == 1) clock.advance(1);
    ASSERT_EQ(pace.wait(screen), clock.untilsecond());
  }
  TestClock clock;
  Screen screen;
  Pace pace{clock};
};

TEST_F(Pacing, FullRateAtStartThenUntilTheNextSecond) {
  EXPECT_EQ(pace.wait(screen), 1);
  clock.advance(Pace::settlems - 1);
  EXPECT_EQ(pace.wait(screen), 1);
  clock.advance(1);
  const int wait = pace.wait(screen);
  EXPECT_EQ(wait, clock.untilsecond());
  EXPECT_GT(wait, 55);  // the clock starts on a whole second
  EXPECT_LE(wait, 1000);
}

// A tick can change a pass only where it reads the ticks (a throttle's press timing).
TEST_F(Pacing, PassesThatReadTheTicksWaitOnlyUntilTheNextTick) {
  settle();
  clock.advance(Pace::settlems);  // the next tick is not the next second
  tickread();
  const int wait = pace.wait(screen);
  EXPECT_EQ(wait, clock.untilchange());
  EXPECT_LE(wait, 55);
  EXPECT_EQ(pace.wait(screen), clock.untilsecond()) << "the ticks were read once";
}

TEST_F(Pacing, WhatChangedDecidesHowLongTheFullRateLasts) {
  struct Case {
    const char* what;
    void (*change)(Pacing&);
    int64_t fullms;  // 0: no pass at full rate; -1: one pass
  };
  const Case cases[] = {
      {"a key", [](Pacing& p) { p.pace.changed(); }, Pace::settlems},
      {"busy()", [](Pacing&) { busy(); }, Pace::settlems},
      {"new text on the screen", [](Pacing& p) { p.screen.putch('A'); }, -1},
      {"the cursor moved", [](Pacing& p) { p.screen.gotoxy(5, 5); }, -1},
      {"a wake(), served",
       [](Pacing&) {
         wake();
         waitfor({}, 0);
       },
       0},
  };
  for (const Case& c : cases) {
    settle();
    c.change(*this);
    if (c.fullms == 0) {
      EXPECT_EQ(pace.wait(screen), clock.untilsecond()) << c.what;
      continue;
    }
    EXPECT_EQ(pace.wait(screen), 1) << c.what;
    if (c.fullms > 0) {
      clock.advance(c.fullms - 1);
      EXPECT_EQ(pace.wait(screen), 1) << c.what;
      clock.advance(1);
    }
    EXPECT_EQ(pace.wait(screen), clock.untilsecond()) << c.what;
  }
}

TEST_F(Pacing, TheSameTextWrittenAgainIsNoChange) {
  screen.puts("idle");
  screen.gotoxy(1, 1);
  settle();
  screen.puts("idle");  // an idle pass redraws what was there
  screen.gotoxy(1, 1);
  EXPECT_EQ(pace.wait(screen), clock.untilsecond());
}

}  // namespace
}  // namespace platform
