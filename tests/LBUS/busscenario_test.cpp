// Switch packets arriving on COM1 while the operate loop runs.
#include <vector>

#include "LBUS/buslink.h"
#include "platform/interrupts.h"
#include "platform/uart.h"
#include "state/tables.h"
#include "support/scenario.h"

namespace {

// Puts an emulated interrupt controller and UART on the scenario's ports, so that a test can feed
// bus bytes in between passes of the loop.
class BusScenario : public Scenario {
 protected:
  void SetUp() override {
    Scenario::SetUp();
    ports_.attach(&pic_);
    ports_.attach(&uart_);
  }
  void send(const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) uart_.receive(b);
  }

  // Declared before uart_, which is constructed from it: members are initialised in order of
  // declaration.
  platform::Pic8259 pic_;
  platform::Uart8250 uart_{pic_};
};

TEST_F(BusScenario, ASwitchPacketThrowsTheSwitchAtTheNextCommandStep) {
  start();
  c.quiet = 0;
  passes(1);
  driver_.clear();
  send({0x52, 0x01, 0x0D, 0x00});
  passes(1);
  // Data bytes 01h and 0Dh: BX is 1 + 1 = 2, CL the low three bits (5), AL bit 3 (1). The switch
  // is 1 * 4 + (5 >> 1) + 1 = 7, closed as bit 0 is set.
  EXPECT_EQ(calls(), std::vector<std::string>{"AH=21 AL=01 BX=0002 CL=05 -> AX=0000"});
  EXPECT_NE(console().find("switch 7 closed activated\n"), std::string::npos) << console();
}

// Four packets arrive between two polls: all are kept, one is carried out a pass.
TEST_F(BusScenario, FourPacketsWaitAndGoOneAPass) {
  start();
  c.quiet = 0;
  passes(1);
  driver_.clear();
  // Sixteen bytes, within the 17 that the link holds.
  send({0x52, 0x01, 0x0D, 0x00, 0x52, 0x90, 0x06, 0x00, 0x52, 0x00, 0x09, 0x00, 0x52, 0x03, 0x0E,
        0x00});
  const std::vector<std::string> expected = {
      "AH=21 AL=01 BX=0002 CL=05 -> AX=0000", "AH=21 AL=00 BX=0091 CL=06 -> AX=0000",
      "AH=21 AL=01 BX=0001 CL=01 -> AX=0000", "AH=21 AL=01 BX=0004 CL=06 -> AX=0000"};
  // The calls add up, so each pass must lengthen the list by exactly one.
  for (size_t n = 1; n <= expected.size(); ++n) {
    passes(1);
    EXPECT_EQ(calls(), std::vector<std::string>(expected.begin(), expected.begin() + long(n)));
  }
  // Further passes with nothing waiting must not repeat a packet.
  passes(2);
  EXPECT_EQ(calls().size(), expected.size());
  // From 90h and 06h: 144 * 4 + 3 + 1 = 580; bits 0 and 3 are clear.
  EXPECT_NE(console().find("switch 580 thrown deactivated\n"), std::string::npos) << console();
}

TEST_F(BusScenario, ABusCodeAndAKeyActInTheSamePass) {
  start();
  passes(1);
  driver_.clear();
  c.quiet = 1;
  send({0x52, 0x03, 0x0E, 0x00});
  type("d");
  // Taken before the pass, since the check is for a change and not for a given direction.
  const int dir = throttle[KEYBOARD].dir;
  passes(1);
  EXPECT_EQ(calls(), std::vector<std::string>{"AH=21 AL=01 BX=0004 CL=06 -> AX=0000"});
  EXPECT_NE(console().find("Switch #16 thrown\n"), std::string::npos) << console();
  EXPECT_NE(throttle[KEYBOARD].dir, dir);
}

}  // namespace
