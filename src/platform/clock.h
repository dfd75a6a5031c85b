#pragma once
// Time for the system: seconds since 1970, BIOS ticks, milliseconds since start, waits.
#include <cstdint>

namespace platform {

// 1193182 / 65536 ticks a second, counted from local midnight.
constexpr int64_t ticksof(int64_t msecsincemidnight) {
  return msecsincemidnight * 1193182 / 65536 / 1000;
}

// Milliseconds from msecsincemidnight until ticksof() next changes: it counts up, or
// restarts at midnight.
constexpr int64_t msuntiltick(int64_t msecsincemidnight) {
  const int64_t next = ticksof(msecsincemidnight) + 1;
  const int64_t at = (next * 65536 * 1000 + 1193181) / 1193182;
  return (at < 86'400'000 ? at : 86'400'000) - msecsincemidnight;
}

// Milliseconds until the seconds next change, 1 to 1000: local time differs from UTC by
// whole minutes, so seconds turn where ms % 1000 is 0.
constexpr int64_t msuntilsecond(int64_t msecsincemidnight) {
  return 1000 - msecsincemidnight % 1000;
}

// Milliseconds until the tick count or the seconds next change, whichever comes first,
// 1 to 55.
constexpr int64_t msuntilchange(int64_t msecsincemidnight) {
  const int64_t second = msuntilsecond(msecsincemidnight);
  const int64_t tick = msuntiltick(msecsincemidnight);
  return tick < second ? tick : second;
}

class Clock {
 public:
  virtual ~Clock() = default;
  virtual int32_t seconds() = 0;  // since 1970, signed 32-bit
  virtual int32_t ticks() = 0;    // since local midnight, restarting there
  virtual int64_t millis() = 0;   // since the program started
  virtual void delay(unsigned ms) = 0;
  // Milliseconds until ticks() or seconds() next changes, at least 1.
  virtual int untilchange() = 0;
  // Milliseconds until seconds() next changes, at least 1.
  virtual int untilsecond() = 0;
};

// The wall clock.
class WallClock : public Clock {
 public:
  WallClock();
  int32_t seconds() override;
  int32_t ticks() override;
  int64_t millis() override;
  void delay(unsigned ms) override;
  int untilchange() override;
  int untilsecond() override;

 private:
  int64_t sincemidnight();
  int64_t start_;
  // The local time of day of the last second seen: localtime_r once a second, not at
  // every tick read of every pass.
  int64_t second_ = -1;
  int64_t secondofday_ = 0;
};

// A clock that moves only when a test or a wait moves it. It starts at
// 2026-12-22 12:00:00 UTC; its midnight is UTC midnight.
class TestClock : public Clock {
 public:
  int32_t seconds() override;
  int32_t ticks() override;
  int64_t millis() override;
  void delay(unsigned ms) override { advance(ms); }
  int untilchange() override;
  int untilsecond() override;

  void advance(int64_t ms) { now_ += ms; }
  void setepochms(int64_t ms) { now_ = ms; }  // milliseconds since 1970
  int64_t epochms() const { return now_; }

 private:
  static constexpr int64_t start_ = 1797940800000;  // 2026-12-22 12:00:00 UTC
  int64_t now_ = start_;
};

}  // namespace platform
