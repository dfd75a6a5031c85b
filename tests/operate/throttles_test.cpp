// The throttle step: scaling, switch decoding, clamp, the two-reading filter, and the
// button rules of types A, B and C on the test clock.
#include "operate/throttles.h"

#include "platform/conio.h"
#include "platform/pace.h"
#include "state/tables.h"
#include "support/scenario.h"

namespace {

// One row of a scaling table. The functions under test take the reading first, then max, then min,
// unlike the order here. In the switch test, code holds a count of 32nds instead of a speed code.
struct Lever {
  int min, max, reading, code;
};

// The lever's travel is spread over 29 steps and 3 is added: reading 17 in 10..210 gives 7 * 29 /
// 200 = 1, plus 3 is code 4. One reading lower gives 174 / 200 = 0, so 3, which the clamp turns
// into a stop.
TEST(ThrottleScaling, LeverReadingsBecomeSpeedCodes) {
  const Lever cases[] = {
      {10, 210, 10, 0},   {10, 210, 16, 0},  // 3 before the clamp
      {10, 210, 17, 4},   {10, 210, 110, 17},
      {10, 210, 204, 31}, {10, 210, 250, 31},  // 37 before the clamp
      {0, 0, 0, 0},       {0, 0, 1, 31},       // uncalibrated: a range of 1
      {10, 210, 0, 0},                         // below min: negative before the clamp
      {0, 1200, 1200, 0},                      // the product wraps at 16 bits: 1200 * 29 = 34800
  };
  for (const Lever& l : cases)
    EXPECT_EQ(clampspeed(leverspeed(l.reading, l.max, l.min)), l.code)
        << l.min << ".." << l.max << " reading " << l.reading;
  EXPECT_EQ(leverspeed(16, 210, 10), 3);
  EXPECT_EQ(leverspeed(250, 210, 10), 37);
  // 34800 wraps to -29264; divided by 1200 that is -24, and adding 3 gives -21, so a lever at its
  // top reads as stopped.
  EXPECT_EQ(leverspeed(1200, 1200, 0), int16_t(1200 * 29) / 1200 + 3);
}

// Codes 1 to 3 never come out of the clamp: whatever is below 4 means stop.
TEST(ThrottleScaling, ClampGivesZeroOrFourToThirtyOne) {
  const int cases[][2] = {{-5, 0}, {0, 0}, {3, 0}, {4, 4}, {31, 31}, {32, 31}, {400, 31}};
  for (const auto& c : cases) EXPECT_EQ(clampspeed(c[0]), c[1]) << c[0];
}

// Reading 60 of 256 is 7.5 thirty-seconds and rounds up to 8. An empty range, as in the last case,
// gives 0.
TEST(ThrottleScaling, SwitchValueIsTheNearestThirtySecond) {
  const Lever cases[] = {{0, 256, 128, 16}, {0, 256, 60, 8},   {0, 256, 224, 28},
                         {0, 256, 0, 0},    {0, 256, 256, 32}, {100, 100, 100, 0}};
  for (const Lever& l : cases)
    EXPECT_EQ(switchvalue(l.reading, l.max, l.min), l.code) << "reading " << l.reading;
}

// The arguments are now, then the earlier count. When now is the smaller, a day's ticks are added:
// 5 - (day - 5) + day = 10.
TEST(ThrottleScaling, TicksElapseAcrossMidnight) {
  const int32_t day = 0x1800B0;
  const int32_t cases[][3] = {{100, 90, 10}, {5, day - 5, 10}, {0, day - 1, 1}, {7, 7, 0}};
  for (const auto& c : cases) EXPECT_EQ(tickselapsed(c[0], c[1]), c[2]) << c[0] << " " << c[1];
}

class Throttles : public Scenario {
 protected:
  void SetUp() override {
    Scenario::SetUp();
    start();
    passes(1);
  }
  // One reading of input i, then the step; the button mask as given.
  void read(int i, int r, int k = 0) {
    // throttles[] holds the raw input readings, throttle[] the state worked out from them. Other
    // inputs still at 0 are set to 256, the unplugged reading, so that they don't act as levers at
    // rest.
    throttles[i] = static_cast<int16_t>(r);
    for (int j = 0; j < NINPUTS; ++j)
      if (j != i && throttles[j] == 0) throttles[j] = 256;
    // Bit i of the mask is the button of input i, so 2 presses the one on input 1.
    int mask = k;
    throttlestep(mask);
  }
  // A type C throttle on input 0, moving at code 31 (uncalibrated lever).
  void movingtypec() {
    throttle[0].type = TYPE_C;
    driver_.readings[0] = 50;
    // Two passes, because the filter accepts a new speed only at its second reading.
    passes(2);
    ASSERT_EQ(throttle[0].speed, 31);
  }
  void button(int state) {
    driver_.buttons = static_cast<uint8_t>(state);
    passes(1);
  }
  // Presses start 200 ms apart, well inside the half second that ends a count, so they add up to
  // one series.
  void presses(int n) {
    for (int j = 0; j < n; ++j) {
      button(1);
      advance(100);
      button(0);
      advance(100);
    }
  }
};

// A moved lever asks for the passes its change needs at once, quiet or not: the
// filter's second reading, then the update that sends the new speed. After that the
// loop sleeps until the next second however long the lever stands, also for a type C
// throttle, whose passes wait for the next tick only while a press is timed.
TEST_F(Throttles, AMovedLeverCostsThePassesItNeedsAndNoMore) {
  type("l5 2\r");
  passes(2);
  platform::Pace pace(clock_);
  const auto settle = [&] {
    for (int i = 0; i < 5 && pace.wait(screen_) == 0; ++i) passes(1);
  };
  settle();
  advance(platform::Pace::settlems);
  struct Case {
    int type, quiet, reading, code;
  };
  const Case cases[] = {
      {TYPE_A, 0, 50, 0x1F}, {TYPE_A, 1, 0, 0x00}, {TYPE_C, 1, 50, 0x1F}, {TYPE_C, 0, 0, 0x00}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "type " << k.type << ", quiet " << k.quiet);
    throttle[1].type = static_cast<int16_t>(k.type);
    c.quiet = static_cast<int16_t>(k.quiet);
    settle();
    driver_.clear();
    driver_.readings[1] = static_cast<int16_t>(k.reading);
    int atonce = 0;
    for (passes(1); atonce < 10 && pace.wait(screen_) == 0; passes(1)) ++atonce;
    EXPECT_LE(atonce, 3);
    char sent[32];
    std::snprintf(sent, sizeof sent, "AH=0C AL=%02X BL=05", k.code);
    EXPECT_TRUE(called(sent)) << testing::PrintToString(calls());
    for (int i = 0; i < 3; ++i) {
      passes(1);
      EXPECT_EQ(pace.wait(screen_), clock_.untilsecond());
    }
  }
}

TEST_F(Throttles, FilterTakesANewCodeAtItsSecondReadingAndTellsBoth) {
  c.quiet = 0;
  throttle[0].min = 10;
  throttle[0].max = 210;
  throttle[0].speed = throttle[0].lspeed = 12;
  // The added 1 makes up for the division rounding down: 2000 / 29 is 68, and 68 * 29 / 200 = 9
  // would give code 12, while 69 gives 10 and so 13.
  const int r13 = 10 + 10 * 200 / 29 + 1;  // gives code 13
  ASSERT_EQ(clampspeed(leverspeed(r13, 210, 10)), 13);
  read(0, r13);
  EXPECT_EQ(throttle[0].speed, 12);
  EXPECT_EQ(throttle[0].lspeed, 13);
  EXPECT_NE(console().find("(Set lspeed 13 from throttle 1)"), std::string::npos) << console();
  read(0, r13);
  EXPECT_EQ(throttle[0].speed, 13);
  EXPECT_NE(console().find("\nSet speed 13 from throttle 1"), std::string::npos) << console();
}

// lspeed is the candidate. A reading equal to the current speed leaves it alone, so 13, 12, 13 is
// accepted; a different new code replaces it, so 13, 14, 13 never has the same candidate twice
// running.
TEST_F(Throttles, FilterKeepsItsCandidateOverReadingsOfTheCurrentSpeed) {
  const int r12 = 10 + 9 * 200 / 29 + 1, r13 = 10 + 10 * 200 / 29 + 1, r14 = 10 + 11 * 200 / 29 + 1;
  throttle[0].min = 10;
  throttle[0].max = 210;
  throttle[0].speed = throttle[0].lspeed = 12;
  for (int r : {r13, r12, r13}) read(0, r);
  EXPECT_EQ(throttle[0].speed, 13);
  throttle[0].speed = throttle[0].lspeed = 12;
  for (int r : {r13, r14, r13}) read(0, r);
  EXPECT_EQ(throttle[0].speed, 12);
}

// Quiet silences only the messages; the speed is still taken at the second reading.
TEST_F(Throttles, QuietModePrintsNoTrace) {
  ASSERT_EQ(c.quiet, 1);
  std::string before = console();
  read(0, 100);
  read(0, 100);
  EXPECT_EQ(throttle[0].speed, 31);
  EXPECT_EQ(console(), before);
}

TEST_F(Throttles, UnpluggedInputKeepsItsValues) {
  throttle[1].speed = 20;
  throttle[1].dir = 1;
  throttle[1].active = 1;
  read(1, 256, 0);
  EXPECT_EQ(throttle[1].active, 0);
  EXPECT_EQ(throttle[1].speed, 20);
  EXPECT_TRUE(throttle[1].dir);
}

TEST_F(Throttles, TypeAFollowsTheButtonWhileMovingTypeBOnlyAtStandstill) {
  throttle[1].type = TYPE_B;  // throttle 2; input 2 is its switch input
  read(0, 100, 0);
  read(0, 100, 1);
  EXPECT_EQ(throttle[0].speed, 31);
  EXPECT_TRUE(throttle[0].dir);
  throttles[2] = 256;
  read(1, 100, 0);
  read(1, 100, 0);
  ASSERT_EQ(throttle[1].speed, 31);
  read(1, 100, 2);
  EXPECT_FALSE(throttle[1].dir);  // moving: the line waits
  // The first zero only becomes the candidate. The second brings the speed to 0, and the waiting
  // direction is taken in that same step.
  read(1, 0, 2);
  read(1, 0, 2);
  EXPECT_EQ(throttle[1].speed, 0);
  EXPECT_TRUE(throttle[1].dir);
}

// The switch value is read as bits: 16 is F1, 8 is F2 and 4 is F3. Reading 224 of 256 gives 28 =
// 16 + 8 + 4, so all three are on, while 60 rounds to 8 and sets F2 alone.
TEST_F(Throttles, TypeBTakesItsSwitchesAndLightFromTheNextInput) {
  throttle[2].type = TYPE_B;  // throttle 3, switches on input 3
  throttle[3].min = 0;
  throttle[3].max = 256;
  throttles[2] = 0;
  const int cases[][4] = {{128, 1, 0, 0}, {60, 0, 1, 0}, {224, 1, 1, 1}, {0, 0, 0, 0}};
  for (const auto& s : cases) {
    read(3, s[0], 1 << 3);
    EXPECT_EQ(throttle[2].flags[0], s[1]) << s[0];
    EXPECT_EQ(throttle[2].flags[1], s[2]) << s[0];
    EXPECT_EQ(throttle[2].flags[2], s[3]) << s[0];
    EXPECT_EQ(throttle[2].flags[4], 1);
  }
  read(3, 224, 0);
  EXPECT_EQ(throttle[2].flags[4], 0);  // the switch input's button is the light
  read(3, 256, 1 << 3);                // unplugged: the switches keep their values
  EXPECT_EQ(throttle[2].flags[0], 1);
  EXPECT_EQ(throttle[2].flags[4], 0);
}

// No input follows the last one, so nothing may be decoded; the flags of all throttles are checked
// to catch a stray write.
TEST_F(Throttles, TypeBOnTheLastInputHasNoSwitchInput) {
  throttle[7].type = TYPE_B;
  read(7, 100, 0);
  for (int j = 0; j < NTHROTTLES; ++j)
    for (int f = 0; f < 5; ++f) EXPECT_EQ(throttle[j].flags[f], 0);
}

// The number of presses picks the function, and it toggles only once the series has timed out. A
// lastkeytime of 0 means that no press is pending.
TEST_F(Throttles, TypeCThreeQuickPressesToggleF3HalfASecondAfterTheLast) {
  movingtypec();
  presses(3);
  EXPECT_EQ(throttle[0].nkeys, 3);
  advance(250);  // 450 ms since the last press: still counting
  passes(1);
  EXPECT_EQ(throttle[0].flags[2], 0);
  advance(150);
  passes(1);
  EXPECT_EQ(throttle[0].flags[2], 1);
  EXPECT_EQ(throttle[0].lastkeytime, 0);
  for (int f : {0, 1, 3, 4}) EXPECT_EQ(throttle[0].flags[f], 0);
}

// There are five functions, the fifth being the light in flags[4]; the sixth press starts again at
// F1. The light stays off because passing through a count of five toggles nothing.
TEST_F(Throttles, TypeCSixQuickPressesCountRoundToF1) {
  movingtypec();
  presses(6);
  advance(600);
  passes(1);
  EXPECT_EQ(throttle[0].flags[0], 1);
  EXPECT_EQ(throttle[0].flags[4], 0);
}

// Past half a second a held button turns its function on, and letting go turns it off again,
// unlike the toggle after short presses.
TEST_F(Throttles, TypeCHeldPressWorksTheFunctionWhileHeld) {
  movingtypec();
  button(1);
  advance(400);
  passes(1);
  EXPECT_EQ(throttle[0].flags[0], 0);
  advance(200);
  passes(1);
  EXPECT_EQ(throttle[0].flags[0], 1);
  advance(400);
  button(0);
  EXPECT_EQ(throttle[0].flags[0], 0);
}

// The long press itself (more than 45 ticks) opens the loco picker: see its tests.
TEST_F(Throttles, TypeCAtStandstillReversesAtOnceAndAHeldPressWaits) {
  throttle[0].type = TYPE_C;
  driver_.readings[0] = 0;
  passes(2);
  ASSERT_EQ(throttle[0].speed, 0);
  button(1);
  EXPECT_TRUE(throttle[0].dir);
  button(0);
  EXPECT_EQ(throttle[0].lastkeytime, 0);
  button(1);
  EXPECT_FALSE(throttle[0].dir);
  EXPECT_NE(throttle[0].lastkeytime, 0);
  advance(2400);  // 43 ticks held: not yet a long press
  passes(1);
  EXPECT_FALSE(throttle[0].dir);
  EXPECT_NE(throttle[0].lastkeytime, 0);
  // At standstill the release ends the press at once, with no count left to time out.
  button(0);
  EXPECT_EQ(throttle[0].lastkeytime, 0);
  EXPECT_FALSE(throttle[0].dir);
}

// The press is stamped near the top of the day's tick count and judged when the count is below
// 100. Without the midnight correction in tickselapsed the difference would be negative and the
// press would not expire.
TEST_F(Throttles, PressBeforeMidnightExpiresAfterIt) {
  movingtypec();
  clock_.setepochms(1797984000000 - 200);  // 0.2 s before UTC midnight
  button(1);
  button(0);
  advance(700);
  ASSERT_LT(biostime(), 100);
  passes(1);
  EXPECT_EQ(throttle[0].flags[0], 1);
  EXPECT_EQ(throttle[0].lastkeytime, 0);
}

// A press at standstill sets lastkeytime without adding to nkeys. Once the lever moves, the
// time-out of a moving throttle meets a count of 0, which stands for no function.
TEST_F(Throttles, TimeOutBeforeAnyCountedPressTogglesNothing) {
  throttle[0].type = TYPE_C;
  throttle[0].nkeys = 0;
  driver_.readings[0] = 0;
  passes(2);
  button(1);  // a standing press, then the lever moves while the button is held
  driver_.readings[0] = 50;
  passes(2);
  advance(600);
  passes(1);
  EXPECT_EQ(throttle[0].lastkeytime, 0);
  for (int f = 0; f < 5; ++f) EXPECT_EQ(throttle[0].flags[f], 0);
}

}  // namespace
