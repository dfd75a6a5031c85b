#include "platform/waiters.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/conio.h"
#include "platform/interrupts.h"
#include "platform/platform.h"
#include "platform/serialtty.h"
#include "platform/uart.h"

namespace platform {
namespace {

// A waiter on a pipe: it reads what arrived whenever it is served.
struct PipeWaiter : Waiter {
  PipeWaiter() {
    EXPECT_EQ(pipe(ends), 0);
    addwaiter(this);
  }
  ~PipeWaiter() override {
    removewaiter(this);
    close(ends[0]);
    close(ends[1]);
  }
  void fds(std::vector<pollfd>& into) override { into.push_back({ends[0], POLLIN, 0}); }
  void serve() override {
    ++served;
    pollfd p{ends[0], POLLIN, 0};
    char byte;
    while (poll(&p, 1, 0) > 0 && read(ends[0], &byte, 1) == 1) received += byte;
  }
  int ends[2] = {-1, -1};
  int served = 0;
  std::string received;
};

TEST(Waiters, EveryWaitOfTheSystemServesThem) {
  Screen screen;
  ScriptKeyboard keys;
  TestClock clock;
  install({&screen, &keys, &clock, nullptr, nullptr});
  PipeWaiter waiter;
  keys.type("k");
  kbhit();
  getch();
  delay(10);
  EXPECT_EQ(waiter.served, 3);
  install({});
}

TEST(Waiters, AWaitWakesForAWaitersDescriptorAndServesIt) {
  PipeWaiter waiter;
  ASSERT_EQ(write(waiter.ends[1], "ab", 2), 2);
  int other[2];
  ASSERT_EQ(pipe(other), 0);
  EXPECT_FALSE(waitfor({{other[0], POLLIN, 0}}, 1000));  // woken by the waiter, at once
  EXPECT_EQ(waiter.received, "ab");
  ASSERT_EQ(write(other[1], "x", 1), 1);
  EXPECT_TRUE(waitfor({{other[0], POLLIN, 0}}, 1000));
  close(other[0]);
  close(other[1]);
}

// A waiter whose serve wants no pass ends the wait without asking for one; a timeout,
// a wake() and any other waiter do ask.
TEST(Waiters, AWaitSaysWhetherTheLoopsPassIsWanted) {
  struct Quiet : PipeWaiter {
    bool serveready(const pollfd*, size_t) override {
      serve();
      return false;
    }
  } quiet;
  bool forloop = true;
  ASSERT_EQ(write(quiet.ends[1], "a", 1), 1);
  waitfor({}, 1000, &forloop);
  EXPECT_FALSE(forloop);
  EXPECT_EQ(quiet.received, "a");
  waitfor({}, 0, &forloop);
  EXPECT_TRUE(forloop);  // the time ran out
  forloop = false;
  ASSERT_EQ(write(quiet.ends[1], "b", 1), 1);
  wake();
  waitfor({}, 1000, &forloop);
  EXPECT_TRUE(forloop);
  PipeWaiter other;
  forloop = false;
  ASSERT_EQ(write(quiet.ends[1], "c", 1), 1);
  waitfor({}, 1000, &forloop);
  EXPECT_TRUE(forloop);  // served too, and it does not say otherwise
  EXPECT_EQ(quiet.received, "abc");
}

TEST(Waiters, AWakeFromAnotherThreadEndsTheWaitOnce) {
  std::thread other([] { wake(); });
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(waitfor({}, 10'000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  other.join();
  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(waitfor({}, 30));  // the wake was taken: this one runs its time
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(29));
}

// A waiter with a deadline and no descriptor: every wait ends by its due time and
// serves it, once; then the wait runs its time again.
TEST(Waiters, ADueTimeEndsTheWaitAndServesTheWaiter) {
  using Clock = std::chrono::steady_clock;
  struct Timer : Waiter {
    Clock::time_point at = Clock::now() + std::chrono::milliseconds(30);
    bool armed = true;
    int served = 0;
    void fds(std::vector<pollfd>&) override {}
    void serve() override {
      ++served;
      armed = Clock::now() < at;
    }
    int64_t due() override {
      if (!armed) return -1;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(at - Clock::now());
      return std::max<int64_t>(left.count(), 0);
    }
  } timer;
  addwaiter(&timer);
  auto start = Clock::now();
  for (int n = 0; n < 100 && timer.armed; ++n) EXPECT_FALSE(waitfor({}, 10'000));
  EXPECT_FALSE(timer.armed);
  EXPECT_EQ(timer.served, 1);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  start = Clock::now();
  EXPECT_FALSE(waitfor({}, 30));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(29));
  EXPECT_EQ(timer.served, 1);
  removewaiter(&timer);
}

// A byte on the COM1 tty wakes the console's wait from the tty's reader thread.
TEST(Waiters, AByteOnTheCom1TtyWakesTheWait) {
  int master, slave;
  char name[128];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  Pic8259 pic;
  Uart8250 uart(pic);
  SerialTty tty;
  std::string why;
  ASSERT_TRUE(tty.open(name, why)) << why;
  uart.setline(&tty);
  tty.start(uart);
  waitfor({}, 0);  // nothing left over from before
  ASSERT_EQ(write(master, "R", 1), 1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(waitfor({}, 10'000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  close(master);
  close(slave);
}

// A burst of passes at once looks at the waiters once every MAXDEFERRED + 1 passes, and
// a pass that waited has served them: the next one is not passed over.
TEST(Waiters, ABurstOfPassesAtOnceServesTheWaitersNowAndThen) {
  PipeWaiter waiter;
  servewaiters();
  waiter.served = 0;
  const int passes = 3 * (MAXDEFERRED + 1);
  for (int i = 0; i < passes; ++i) {
    deferserve();  // the end of a pass that asked for the next at once
    servewaiters();
  }
  EXPECT_EQ(waiter.served, passes / (MAXDEFERRED + 1));
  deferserve();
  waitfor({}, 0);
  waiter.served = 0;
  servewaiters();  // after a wait: served
  EXPECT_EQ(waiter.served, 1);
  servewaiters();  // nothing deferred: served
  EXPECT_EQ(waiter.served, 2);
}

TEST(Waiters, ARemovedWaiterIsNoLongerServed) {
  auto waiter = std::make_unique<PipeWaiter>();
  removewaiter(waiter.get());
  servewaiters();
  EXPECT_EQ(waiter->served, 0);
  EXPECT_TRUE(waiterfds().empty());
  addwaiter(waiter.get());  // the destructor removes it again
}

}  // namespace
}  // namespace platform
