#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "platform/platform.h"

namespace platform {
namespace {

constexpr int64_t midnight = 1797897600000;  // 2026-12-22 00:00:00 UTC

TEST(Ticks, CountBiosTicksFromMidnight) {
  static_assert(ticksof(0) == 0);
  static_assert(ticksof(1000) == 18);
  static_assert(ticksof(10'000) == 182);
  static_assert(ticksof(86'399'999) == 1573042);
}

TEST(Ticks, TimeUntilTheNextTick) {
  const std::pair<int64_t, int64_t> cases[] = {
      {0, 55},                     // tick 1 starts at 54.9254 ms
      {54, 1},          {55, 55},  // tick 2 at 109.85 ms
      {86'399'999, 1},             // midnight restarts the count
      {86'399'990, 10},            // before the last tick's end: midnight comes first
  };
  for (auto [ms, until] : cases) {
    EXPECT_EQ(msuntiltick(ms), until) << ms;
    EXPECT_EQ(msuntilchange(ms), until) << ms;  // none of these is near a second's turn
    EXPECT_NE(ticksof((ms + until) % 86'400'000), ticksof(ms)) << ms;
    if (until > 1) {
      EXPECT_EQ(ticksof(ms + until - 1), ticksof(ms)) << ms;
    }
  }
}

TEST(Ticks, TimeUntilTheTicksOrTheSecondsChange) {
  EXPECT_EQ(msuntilchange(990), 10);   // the second turns before tick 19 (at 1043.6 ms)
  EXPECT_EQ(msuntilchange(1000), 44);  // then tick 19, from 1044 ms on
  EXPECT_EQ(msuntilchange(2195), 3);   // tick 40 from 2198 ms on, the second at 3000
}

TEST(TestClock, TicksRestartAtUtcMidnight) {
  TestClock c;
  const std::pair<int64_t, int32_t> cases[] = {
      {0, 0},          {10'000, 182},    {12 * 3600'000, 786521}, {86'400'000 - 1, 1573042},
      {86'400'000, 0}, {86'410'000, 182}};
  for (auto [ms, ticks] : cases) {
    c.setepochms(midnight + ms);
    EXPECT_EQ(c.ticks(), ticks) << ms;
  }
}

TEST(TestClock, MovesOnlyWhenMoved) {
  TestClock c;
  EXPECT_EQ(c.seconds(), 1797940800);
  EXPECT_EQ(c.millis(), 0);
  c.advance(1500);
  c.delay(250);
  EXPECT_EQ(c.millis(), 1750);
  EXPECT_EQ(c.seconds(), 1797940801);
}

TEST(WallClock, RunsForward) {
  WallClock c;
  EXPECT_GT(c.seconds(), 1700000000);
  EXPECT_GE(c.ticks(), 0);
  EXPECT_LE(c.ticks(), 1573042);
  const int64_t before = c.millis();
  c.delay(2);  // the one real wait: a wall clock must wait
  EXPECT_GE(c.millis() - before, 2);
}

// The tick count follows the local time of day, here 5:45 ahead of UTC, read twice in
// the same second and across seconds (in a child process: the time zone is the
// process's own).
TEST(WallClockDeathTest, TicksFollowTheLocalTimeOfDay) {
  EXPECT_EXIT(
      {
        setenv("TZ", "<+0545>-5:45", 1);
        tzset();
        WallClock c;
        for (int i = 0; i < 3; ++i) {
          timespec ts{};
          clock_gettime(CLOCK_REALTIME, &ts);
          tm local{};
          localtime_r(&ts.tv_sec, &local);
          const int64_t ms = (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) * 1000LL +
                             ts.tv_nsec / 1'000'000;
          const int32_t ticks = c.ticks();
          const int64_t ahead = (ticks - ticksof(ms) + 1573043) % 1573043;
          if (ahead > 1) std::_Exit(1);
          const int until = c.untilchange();
          if (until < 1 || until > 55) std::_Exit(2);
          c.delay(400);
        }
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
}

// In a child process: a stop request stays set for the rest of the program.
TEST(WallClockDeathTest, AStopRequestEndsAWait) {
  EXPECT_EXIT(
      {
        WallClock c;
        requeststop();
        try {
          c.delay(10'000);
        } catch (const StopRequest&) {
          std::_Exit(c.millis() < 1000 ? 0 : 2);
        }
        std::_Exit(1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace platform
