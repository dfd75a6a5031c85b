#include "LBUS/buslink.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/conio.h"
#include "platform/dos.h"
#include "platform/interrupts.h"
#include "platform/platform.h"
#include "platform/serialtty.h"
#include "platform/uart.h"

namespace {

void previoushandler() {}

struct Line : platform::SerialLine {
  void configure(unsigned b, uint8_t l) override {
    baud = b;
    lcr = l;
  }
  unsigned baud = 0;
  int lcr = -1;
};

// The bus link on the emulated COM1: bytes go in through the UART's receive interrupt.
class BusLink : public ::testing::Test {
 protected:
  void SetUp() override {
    ports_.attach(&pic_);
    ports_.attach(&uart_);
    uart_.setline(&line_);
    platform::install({nullptr, nullptr, nullptr, &ports_, nullptr});
    setvect(0x0C, previoushandler);
    start_le();
  }
  void send(const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) uart_.receive(b);
  }

  platform::Ports ports_;
  platform::Pic8259 pic_;
  platform::Uart8250 uart_{pic_};
  Line line_;
};

struct Framing {
  const char* name;
  std::vector<uint8_t> bytes;
  std::vector<std::pair<int, int>> polls;  // code returned, bytes held after it
};

TEST_F(BusLink, FramesPacketsByTheirHeaderOnePerPoll) {
  const Framing cases[] = {
      {"switch 7 closed, activated", {0x52, 0x01, 0x0D, 0x00}, {{0x300D, 0}, {0, 0}}},
      {"decoder byte above 127, not activated", {0x52, 0x90, 0x06, 0xFF}, {{0x2486, 0}}},
      {"B's unused high bits", {0x52, 0x00, 0xF1, 0x00}, {{0x2001, 0}}},
      {"two packets",
       {0x52, 0x01, 0x0D, 0x00, 0x52, 0x90, 0x06, 0x00},
       {{0x300D, 4}, {0x2486, 0}, {0, 0}}},
      {"another kind skipped by its length",
       {0x21, 0x07, 0x00, 0x52, 0x01, 0x0D, 0x00},
       {{0, 4}, {0x300D, 0}}},
      {"a packet of fifteen data bytes", std::vector<uint8_t>(17, 0x0F), {{0, 0}}},
      {"a header without data", {0x30, 0x00, 0x52, 0x03, 0x08, 0x00}, {{0, 4}, {0x3018, 0}}},
      {"an incomplete packet is kept (last: it stays)", {0x52, 0x01, 0x0D}, {{0, 3}, {0, 3}}},
  };
  for (const Framing& f : cases) {
    ASSERT_EQ(held_le(), 0) << f.name;
    send(f.bytes);
    for (auto [code, held] : f.polls) {
      EXPECT_EQ(check_le(), code) << f.name;
      EXPECT_EQ(held_le(), held) << f.name;
    }
  }
}

TEST_F(BusLink, ThreeBytesWaitForTheFourth) {
  send({0x52, 0x01, 0x0D});
  EXPECT_EQ(check_le(), 0);
  EXPECT_EQ(held_le(), 3);
  send({0x00});
  EXPECT_EQ(check_le(), 0x300D);
  EXPECT_EQ(held_le(), 0);
}

// Four switch packets and the next header fill the 17 bytes; the eighteenth byte is
// lost, so the fifth packet takes the three bytes that follow it.
TEST_F(BusLink, TheEighteenthByteIsDropped) {
  for (int i = 0; i < 4; ++i) send({0x52, uint8_t(i), 0x08, 0x00});
  send({0x52});
  EXPECT_EQ(held_le(), 17);
  send({0x77});
  EXPECT_EQ(held_le(), 17);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(check_le(), 0x3000 + i * 8);
  EXPECT_EQ(held_le(), 1);
  send({0x05, 0x01, 0x00});
  EXPECT_EQ(check_le(), 0x2029);
}

TEST_F(BusLink, StartSetsUpTheLineTheUartAndTheController) {
  EXPECT_EQ(line_.baud, 9600u);
  EXPECT_EQ(line_.lcr, 0x03);
  EXPECT_EQ(inportb(0x3F9), 0x0D);
  EXPECT_EQ(inportb(0x3FC), 0x0B);
  EXPECT_EQ(inportb(0x21) & 0x10, 0);
  EXPECT_EQ(getvect(0x0C), serial_isr_le);
}

TEST_F(BusLink, ExitMasksIrq4RestoresTheVectorAndQuietsTheUart) {
  platform::runexit();
  EXPECT_EQ(inportb(0x21) & 0x10, 0x10);
  EXPECT_EQ(getvect(0x0C), previoushandler);
  EXPECT_EQ(inportb(0x3F9), 0x00);
  EXPECT_EQ(inportb(0x3FC), 0x03);
  send({0x52, 0x01, 0x0D, 0x00});
  EXPECT_EQ(held_le(), 0);
}

// A line error and a byte pending together: both are served in one interrupt, and
// the bus goes on receiving.
TEST_F(BusLink, EveryPendingCauseIsServed) {
  disable();
  uart_.lineerror(0x08);
  uart_.receive(0x52);
  uart_.modemlines(0x30);
  enable();
  EXPECT_EQ(held_le(), 1);
  EXPECT_EQ(inportb(0x3FA), 0x01);
  send({0x01, 0x0D, 0x00});
  EXPECT_EQ(check_le(), 0x300D);
}

TEST_F(BusLink, BytesArrivingWhileInterruptsAreDisabledWaitForTheEnable) {
  disable();
  uart_.receive(0x52);
  EXPECT_EQ(held_le(), 0);
  enable();
  EXPECT_EQ(held_le(), 1);
}

// The bus link behind a tty, as with --com1: the far end writes a burst of switch
// packets in one write, as a USB-serial adapter delivers them, and the link is polled
// once a millisecond, as an idle operate loop does.
class TtyBusLink : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[128];
    ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    std::string why;
    ASSERT_TRUE(tty_.open(name, why)) << why;
    ports_.attach(&pic_);
    ports_.attach(&uart_);
    uart_.setline(&tty_);
    platform::install({nullptr, nullptr, nullptr, &ports_, nullptr});
    setvect(0x0C, previoushandler);
    start_le();
    tty_.start(uart_);
  }
  void TearDown() override {
    close(master_);
    close(slave_);
  }
  // The codes of n packets polled from the link every gap, for at most 30 s.
  std::vector<int> poll(size_t n, std::chrono::milliseconds gap = std::chrono::milliseconds(1)) {
    std::vector<int> codes;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (codes.size() < n && std::chrono::steady_clock::now() < deadline) {
      if (const int code = check_le()) codes.push_back(code);
      std::this_thread::sleep_for(gap);
    }
    return codes;
  }
  // Writes bytes as a 9600 baud line carries them: what is due every 2 ms.
  void writepaced(const std::vector<uint8_t>& bytes) {
    const auto start = std::chrono::steady_clock::now();
    const auto byte = platform::bytetime(9600, 0x03);
    size_t sent = 0;
    while (sent < bytes.size()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      const auto due = size_t((std::chrono::steady_clock::now() - start) / byte);
      const size_t n = std::min(bytes.size(), due) - std::min(sent, due);
      if (n == 0) continue;
      ASSERT_EQ(write(master_, bytes.data() + sent, n), ssize_t(n));
      sent += n;
    }
  }

  int master_ = -1, slave_ = -1;
  platform::Ports ports_;
  platform::Pic8259 pic_;
  platform::Uart8250 uart_{pic_};
  platform::SerialTty tty_;
};

TEST_F(TtyBusLink, EveryPacketOfABurstIsCarriedOutInOrder) {
  for (const size_t packets : {5, 1000}) {
    std::vector<uint8_t> bytes;
    std::vector<int> expected;
    for (size_t k = 0; k < packets; ++k) {
      const uint8_t a = uint8_t(k % 256), b = uint8_t(0x08 | (k / 256));
      bytes.insert(bytes.end(), {0x52, a, b, 0x00});
      expected.push_back(0x3000 + a * 8 + (b & 7));
    }
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    EXPECT_EQ(poll(packets), expected) << packets << " packets";
    EXPECT_EQ(held_le(), 0);
  }
}

// Packets of every length back to back at the line's full rate, polled once a pass
// of 1 ms or late (every 8 ms, slower than 17-byte packets come): the buffer holds a
// single 17-byte packet, so a byte handed over before the poll took the one before
// would be dropped and shift the framing. The data bytes are 52h, so that any shift
// turns them into switch packets that were never sent.
TEST_F(TtyBusLink, PacketsOfAnyLengthAtFullRateKeepTheirFraming) {
  std::vector<uint8_t> bytes;
  std::vector<int> expected;
  auto add = [&](int length) {
    if (length == 4) {
      const uint8_t a = uint8_t(expected.size());
      bytes.insert(bytes.end(), {0x52, a, 0x09, 0x00});
      expected.push_back(0x3000 + a * 8 + 1);
      return;
    }
    bytes.push_back(uint8_t(0x60 | (length - 2)));
    bytes.insert(bytes.end(), size_t(length - 1), 0x52);
  };
  for (int run = 0; run < 3; ++run) {
    for (int i = 0; i < 6; ++i) add(17);  // back to back
    add(4);
  }
  for (int length = 2; length <= 17; ++length) {
    add(length);
    add(4);
  }
  for (const auto gap : {std::chrono::milliseconds(1), std::chrono::milliseconds(8)}) {
    std::thread farend([&] { writepaced(bytes); });
    EXPECT_EQ(poll(expected.size(), gap), expected) << "polled every " << gap.count() << " ms";
    farend.join();
    EXPECT_EQ(held_le(), 0);
  }
}

// A program that stops polling (a dialog) holds the line for a second at most: then
// the line goes on and the full buffer drops what comes, as behind a real line. The
// zeros written while the line is held wait in the tty's queue until the reader has
// let the held batch go and taken them.
TEST_F(TtyBusLink, AProgramThatStopsPollingLosesBytesAsBehindARealLine) {
  std::vector<uint8_t> bytes;
  for (uint8_t a = 1; a <= 8; ++a) bytes.insert(bytes.end(), {0x52, a, 0x08, 0x00});
  auto until = [](auto condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return condition();
  };
  auto queued = [this] {
    int n = -1;
    return ioctl(slave_, TIOCINQ, &n) == 0 ? n : -1;
  };
  ASSERT_EQ(write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  ASSERT_TRUE(until([] { return held_le() == 17; }));
  const std::vector<uint8_t> zeros(16, 0);
  ASSERT_EQ(write(master_, zeros.data(), zeros.size()), ssize_t(zeros.size()));
  ASSERT_TRUE(until([&] { return queued() == 16; }));
  ASSERT_TRUE(until([&] { return queued() == 0; }));
  EXPECT_EQ(held_le(), 17);
  std::vector<int> codes;
  for (int i = 0; i < 8; ++i)
    if (const int code = check_le()) codes.push_back(code);
  // Packets 5 to 8 are gone; what zeros came in once room was made may follow.
  ASSERT_GE(codes.size(), 4u);
  EXPECT_EQ(std::vector<int>(codes.begin(), codes.begin() + 4),
            (std::vector<int>{0x3008, 0x3010, 0x3018, 0x3020}));
  for (size_t i = 4; i < codes.size(); ++i) EXPECT_EQ(codes[i], 0x2000);
}

}  // namespace
