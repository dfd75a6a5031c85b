#include "platform/clock.h"

#include <algorithm>
#include <ctime>

#include "platform/platform.h"
#include "platform/waiters.h"

namespace platform {

namespace {

constexpr int64_t msperday = 86'400'000;

timespec now(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return ts;
}

// The milliseconds since UTC midnight of a time in milliseconds since 1970.
int64_t utcdayms(int64_t epochms) { return ((epochms % msperday) + msperday) % msperday; }

int64_t monotonicms() {
  const timespec ts = now(CLOCK_MONOTONIC);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

}  // namespace

WallClock::WallClock() : start_(monotonicms()) {}

int32_t WallClock::seconds() { return int32_t(now(CLOCK_REALTIME).tv_sec); }

// Milliseconds since local midnight, so that ticks restart where the operator's clock does.
int64_t WallClock::sincemidnight() {
  const timespec ts = now(CLOCK_REALTIME);
  if (ts.tv_sec != second_) {
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    second_ = ts.tv_sec;
    secondofday_ = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  }
  return secondofday_ * 1000 + ts.tv_nsec / 1'000'000;
}

int32_t WallClock::ticks() { return int32_t(ticksof(sincemidnight())); }

int WallClock::untilchange() { return int(msuntilchange(sincemidnight())); }

int WallClock::untilsecond() { return int(msuntilsecond(sincemidnight())); }

int64_t WallClock::millis() { return monotonicms() - start_; }

// Sleeps until the end or a stop request (its wake() ends the wait); the waiters are
// served when one of their descriptors is ready, and at each turn of the second for
// their deadlines, which count in seconds.
void WallClock::delay(unsigned ms) {
  const int64_t end = monotonicms() + ms;
  for (int64_t left = ms; left > 0; left = end - monotonicms()) {
    const int64_t second = untilsecond();
    waitfor({}, int(std::min(left, second)));
    checkstop();
    if (second < left) servewaiters();
  }
}

int32_t TestClock::seconds() { return int32_t(now_ / 1000); }

// Ticks since UTC midnight of the clock's time.
int32_t TestClock::ticks() { return int32_t(ticksof(utcdayms(now_))); }

int64_t TestClock::millis() { return now_ - start_; }

int TestClock::untilchange() { return int(msuntilchange(utcdayms(now_))); }

int TestClock::untilsecond() { return int(msuntilsecond(utcdayms(now_))); }

}  // namespace platform
