// The pace of the operate loop: full rate while things change, then waits until the next
// second, or the next BIOS tick when the passes read the ticks.
#include "platform/pace.h"

#include <gtest/gtest.h>

#include <vector>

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
  EXPECT_EQ(pace.wait(screen), 0);  // the first screen is new: one pass at once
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

// While the levers' news rests, the wait ends when the rest does, so that the pass
// then takes what they sent meanwhile.
TEST_F(Pacing, AWaitEndsWhenTheLeversRestDoes) {
  settle();
  clock.advance(int64_t{10'000'000'000});  // later than any other test's news
  ASSERT_EQ(pace.wait(screen), clock.untilsecond());
  const int64_t now = clock.millis();
  inputtaken(now - trackms);
  inputtaken(now - 2);
  EXPECT_TRUE(inputsheld(now));
  EXPECT_EQ(pace.wait(screen), trackms - 2);
  clock.advance(trackms - 2);
  EXPECT_FALSE(inputsheld(clock.millis()));
  EXPECT_EQ(pace.wait(screen), clock.untilsecond());
}

// The waits after each kind of change, until the pace is idle again; IDLE stands for
// the wait until the next second.
TEST_F(Pacing, WhatChangedDecidesHowManyPassesFollowAtOnceOrAtFullRate) {
  constexpr int IDLE = -1;
  struct Case {
    const char* what;
    void (*change)(Pacing&);
    std::vector<int> waits;  // before each, the clock moves by the wait before it
  };
  const auto text = [](Pacing& p) { p.screen.putch('A'); };
  const Case cases[] = {
      {"a key", [](Pacing& p) { p.pace.changed(); }, {1, 1, IDLE}},
      {"busy()", [](Pacing&) { busy(); }, {1, 1, IDLE}},
      {"new text on the screen", text, {0, IDLE}},
      {"the cursor moved", [](Pacing& p) { p.screen.gotoxy(5, 5); }, {0, IDLE}},
      {"again()", [](Pacing&) { again(); }, {0, IDLE}},
      {"a wake(), served",
       [](Pacing&) {
         wake();
         waitfor({}, 0);
       },
       {IDLE}},
  };
  for (const Case& c : cases) {
    settle();
    c.change(*this);
    for (size_t i = 0; i < c.waits.size(); ++i) {
      const int want = c.waits[i] == IDLE ? clock.untilsecond() : c.waits[i];
      EXPECT_EQ(pace.wait(screen), want) << c.what << ", wait " << i;
      clock.advance(i == 0 ? Pace::settlems - 1 : 1);  // the settling time, then past it
    }
  }
}

// The automatic read's busy sign turns at every pass: the passes go on at full rate.
TEST_F(Pacing, AScreenThatChangesAtEveryPassKeepsTheFullRate) {
  settle();
  const char sign[] = "|/-\\";
  std::vector<int> waits;
  for (int i = 0; i < 6; ++i) {
    screen.gotoxy(1, 1);
    screen.putch(uint8_t(sign[i % 4]));
    waits.push_back(pace.wait(screen));
    clock.advance(1);
  }
  EXPECT_EQ(waits, (std::vector<int>{0, 1, 1, 1, 1, 1}));
  EXPECT_EQ(pace.wait(screen), clock.untilsecond());
}

// A burst of changes that no key caused is shown once every showms, and the wait ends
// when what was held back is due; after a key every change shows at once.
TEST_F(Pacing, TheScreenIsShownAtMostEveryShowmsUnlessAKeyCame) {
  settle();
  screen.putch('A');
  EXPECT_TRUE(pace.show(screen));  // the first change after a quiet while
  clock.advance(5);
  screen.putch('B');
  EXPECT_FALSE(pace.show(screen));
  pace.wait(screen);  // the pass at once after new text
  EXPECT_EQ(pace.wait(screen), Pace::showms - 5);
  clock.advance(Pace::showms - 5);
  EXPECT_TRUE(pace.show(screen));
  clock.advance(1);
  screen.gotoxy(screen.cursorx() - 1, screen.cursory());
  screen.putch('B');  // written again as it stands
  EXPECT_TRUE(pace.show(screen));

  pace.changed();
  for (const char ch : {'C', 'D', 'E'}) {
    clock.advance(1);
    screen.putch(uint8_t(ch));
    EXPECT_TRUE(pace.show(screen)) << ch;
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
