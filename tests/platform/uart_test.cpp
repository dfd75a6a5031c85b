#include "platform/uart.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/conio.h"
#include "platform/dos.h"
#include "platform/interrupts.h"
#include "platform/platform.h"
#include "platform/serialtty.h"

namespace platform {
namespace {

// What the test's handler on vector 0Ch saw.
std::mutex seenlock;
std::condition_variable seenchanged;
std::vector<int> seen;  // received bytes; -6 for a line status, -1 for a modem status
bool acknowledge = true;

// Serves the one cause named, as a minimal handler does, then ends the interrupt.
void handler() {
  int what = 0;
  switch (inportb(0x3FA)) {
    case 4:
      what = inportb(0x3F8);
      break;
    case 6:
      inportb(0x3FD);
      what = -6;
      break;
    case 0:
      inportb(0x3FE);
      what = -1;
      break;
    default:
      break;
  }
  {
    std::lock_guard guard(seenlock);
    seen.push_back(what);
  }
  seenchanged.notify_all();
  if (acknowledge) outportb(0x20, 0x20);
}

class Com1 : public ::testing::Test {
 protected:
  void SetUp() override {
    ports_.attach(&pic_);
    ports_.attach(&uart_);
    install({nullptr, nullptr, nullptr, &ports_, nullptr});
    setvect(0x0C, handler);
    std::lock_guard guard(seenlock);
    seen.clear();
    acknowledge = true;
  }
  // Receive interrupts enabled at the UART, OUT2 on, IRQ 4 unmasked, as chosen.
  void arm(bool ier, bool out2, bool unmasked) {
    outportb(0x3F9, ier ? 0x0D : 0x0C);
    outportb(0x3FC, out2 ? 0x0B : 0x03);
    outportb(0x21, unmasked ? 0xA8 : 0xB8);
  }
  std::vector<int> got() {
    std::lock_guard guard(seenlock);
    return seen;
  }

  Ports ports_;
  Pic8259 pic_;
  Uart8250 uart_{pic_};
};

TEST_F(Com1, AByteInterruptsOnlyWhenUartOut2AndControllerAllowIt) {
  for (int gates = 0; gates < 8; ++gates) {
    arm(gates & 1, gates & 2, gates & 4);
    uart_.receive(uint8_t(0x40 + gates));
    std::vector<int> expected;
    if (gates == 7) expected = {0x40 + gates};
    EXPECT_EQ(got(), expected) << "gates " << gates;
    inportb(0x3F8);
    std::lock_guard guard(seenlock);
    seen.clear();
  }
}

TEST_F(Com1, AByteWaitingForTheMaskIsServedWhenUnmasked) {
  arm(true, true, false);
  uart_.receive(0x52);
  EXPECT_TRUE(got().empty());
  outportb(0x21, inportb(0x21) & 0xEF);
  EXPECT_EQ(got(), std::vector<int>{0x52});
}

TEST_F(Com1, DisabledInterruptsHoldTheHandlerUntilEnabled) {
  arm(true, true, true);
  disable();
  uart_.receive(0x01);
  EXPECT_TRUE(got().empty());
  enable();
  EXPECT_EQ(got(), std::vector<int>{0x01});
}

TEST_F(Com1, ARequestWaitsForTheEndOfTheInterruptInService) {
  arm(true, true, true);
  acknowledge = false;
  uart_.receive(0x01);
  uart_.receive(0x02);
  EXPECT_EQ(got(), std::vector<int>{0x01});
  outportb(0x20, 0x20);
  EXPECT_EQ(got(), (std::vector<int>{0x01, 0x02}));
}

TEST_F(Com1, IdentificationNamesTheCausesByPriorityUntilEachIsCleared) {
  outportb(0x3F9, 0x0D);
  uart_.receive(0x99);
  uart_.lineerror(0x08);
  uart_.modemlines(0x10);
  EXPECT_EQ(inportb(0x3FA), 0x06);
  EXPECT_EQ(inportb(0x3FD), 0x69);  // framing error, data ready, transmitter empty
  EXPECT_EQ(inportb(0x3FA), 0x04);
  EXPECT_EQ(inportb(0x3F8), 0x99);
  EXPECT_EQ(inportb(0x3FA), 0x00);
  EXPECT_EQ(inportb(0x3FE), 0x11);  // CTS on, its change
  EXPECT_EQ(inportb(0x3FA), 0x01);
  EXPECT_EQ(inportb(0x3FD), 0x60);
}

TEST_F(Com1, ASecondByteBeforeTheFirstIsReadOverrunsIt) {
  uart_.receive(0x01);
  uart_.receive(0x02);
  EXPECT_EQ(inportb(0x3FD), 0x63);
  EXPECT_EQ(inportb(0x3F8), 0x02);
  EXPECT_EQ(inportb(0x3FD), 0x60);
}

// A handler that serves only the cause named leaves a byte behind a line error
// waiting: the interrupt output never drops, so no new request reaches the controller.
TEST_F(Com1, ACauseLeftPendingStopsFurtherInterrupts) {
  arm(true, true, true);
  disable();
  uart_.lineerror(0x04);
  uart_.receive(0x01);
  enable();
  uart_.receive(0x02);
  EXPECT_EQ(got(), std::vector<int>{-6});
}

// A byte from the line's thread and the program's read of the receive register may
// meet in any order; afterwards the controller's request line still follows the UART's
// interrupt output. IRQ 4 stays masked, so a request stays latched where it can be seen.
TEST_F(Com1, RequestFollowsTheUartWhenTheLineAndTheProgramMeet) {
  arm(true, true, false);
  constexpr int ROUNDS = 100000;
  std::atomic<int> go{0}, received{0};
  std::thread line([&] {
    for (int r = 1; r <= ROUNDS; ++r) {
      while (go.load() != r) std::this_thread::yield();
      uart_.receive(0x55);
      received.store(r);
    }
  });
  int stale = 0;  // the first round that left the request behind the UART
  for (int r = 1; r <= ROUNDS; ++r) {
    go.store(r);
    inportb(0x3F8);
    while (received.load() != r) std::this_thread::yield();
    const bool requested = inportb(0x20) & 0x10;
    const bool pending = inportb(0x3FD) & 0x01;
    if (requested != pending && stale == 0) stale = r;
    inportb(0x3F8);
  }
  line.join();
  EXPECT_EQ(stale, 0);
}

struct Recorded : SerialLine {
  void configure(unsigned b, uint8_t l) override {
    baud = b;
    lcr = l;
  }
  unsigned baud = 0;
  int lcr = -1;
};

TEST_F(Com1, BiosInitialiseSetsTheLineFromItsParameter) {
  const std::tuple<int, unsigned, int> cases[] = {
      {0xE3, 9600, 0x03}, {0x83, 1200, 0x03}, {0x1A, 110, 0x1A}, {0xA7, 2400, 0x07}};
  Recorded line;
  uart_.setline(&line);
  for (auto [param, baud, lcr] : cases) {
    EXPECT_EQ(bioscom(0, param, 0), 0x6000) << param;
    EXPECT_EQ(line.baud, baud) << param;
    EXPECT_EQ(line.lcr, lcr) << param;
  }
  EXPECT_EQ(bioscom(3, 0, 0), 0x8000);
}

TEST(ByteTime, StartDataParityAndStopBitsAtTheBaudRate) {
  const std::tuple<unsigned, int, int64_t> cases[] = {
      {9600, 0x03, 1041666},   // 8N1: ten bits
      {9600, 0x1B, 1145833},   // 8E1: eleven
      {110, 0x07, 100000000},  // 8N2: eleven
      {300, 0x04, 25000000},   // 5N1.5: seven and a half
      {115200, 0x02, 78125}};  // 7N1: nine
  for (auto [baud, lcr, ns] : cases)
    EXPECT_EQ(bytetime(baud, uint8_t(lcr)).count(), ns) << baud << " " << lcr;
}

TEST(ExitHooks, RunOnceLastRegisteredFirst) {
  static std::string order;
  onexit([] { order += "a"; });
  onexit([] { order += "b"; });
  runexit();
  runexit();
  EXPECT_EQ(order, "ba");
}

TEST(SerialTty, RefusesWhatIsNoTty) {
  SerialTty tty;
  std::string why;
  EXPECT_FALSE(tty.open("/nonexistent/ttyUSB9", why));
  EXPECT_EQ(why, "No such file or directory");
  EXPECT_FALSE(tty.open("/dev/null", why));
  EXPECT_EQ(why, "not a terminal device");
  EXPECT_FALSE(tty.isopen());
}

class PtyCom1 : public Com1 {
 protected:
  void SetUp() override {
    Com1::SetUp();
    char name[128];
    ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    std::string why;
    ASSERT_TRUE(tty_.open(name, why)) << why;
    uart_.setline(&tty_);
  }
  void TearDown() override {
    if (master_ >= 0) close(master_);
    close(slave_);
  }
  // Waits for the handler to have seen n things, for at most a few seconds.
  bool waitfor(size_t n) {
    std::unique_lock guard(seenlock);
    return seenchanged.wait_for(guard, std::chrono::seconds(10), [&] { return seen.size() >= n; });
  }
  int master_ = -1, slave_ = -1;
  SerialTty tty_;
};

TEST_F(PtyCom1, BytesWrittenOnTheOtherSideRunTheReceiveInterrupt) {
  arm(true, true, true);
  tty_.start(uart_);
  const uint8_t bytes[] = {0x52, 0x01, 0x0D, 0x00};
  ASSERT_EQ(write(master_, bytes, sizeof bytes), 4);
  ASSERT_TRUE(waitfor(4));
  EXPECT_EQ(got(), (std::vector<int>{0x52, 0x01, 0x0D, 0x00}));
}

// A chunk of bytes from the tty: with the receive interrupt off, the UART holds one
// byte until the program reads it, and the rest waits; nothing overruns.
TEST_F(PtyCom1, TheNextByteWaitsUntilTheProgramReadsTheOneBefore) {
  tty_.start(uart_);
  const uint8_t bytes[] = {0x11, 0x22, 0x33};
  ASSERT_EQ(write(master_, bytes, sizeof bytes), 3);
  for (const uint8_t want : bytes) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(inportb(0x3FD) & 0x01) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // time to overrun it
    EXPECT_EQ(inportb(0x3FD), 0x61) << "byte " << int(want);     // data ready, no overrun
    EXPECT_EQ(inportb(0x3F8), want);
  }
}

// Twenty bytes written at once reach the handler one by one, no faster than 9600 baud
// carries them: a byte takes 1.04 ms on the line, and they go in batches of sixteen,
// so the last batch comes at least 16 byte times after the first.
TEST_F(PtyCom1, ABurstArrivesAtTheLinesPace) {
  arm(true, true, true);
  bioscom(0, 0xE3, 0);
  tty_.start(uart_);
  std::vector<uint8_t> bytes(20);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(write(master_, bytes.data(), bytes.size()), 20);
  ASSERT_TRUE(waitfor(20));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 16 * bytetime(9600, 0x03));
  EXPECT_EQ(got(), std::vector<int>(bytes.begin(), bytes.end()));
}

TEST_F(PtyCom1, BiosInitialiseMakesTheTty9600Baud8N1) {
  bioscom(0, 0xE3, 0);
  termios t;
  ASSERT_EQ(tcgetattr(slave_, &t), 0);
  EXPECT_EQ(cfgetispeed(&t), speed_t(B9600));
  EXPECT_EQ(t.c_cflag & (CSIZE | CSTOPB | PARENB), tcflag_t(CS8));
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO), tcflag_t(0));
}

}  // namespace
}  // namespace platform
