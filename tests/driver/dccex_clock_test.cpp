// The DCC-EX backend with its link carried by the test and its time the test clock:
// what it decides by time, it decides by that clock alone, however long the machine
// takes meanwhile.
#include <memory>
#include <string>

#include "driver/dccex/station.h"
#include "driver/driverfixture.h"
#include "driver/gameport.h"

namespace {

using namespace std::chrono_literals;

const std::string banner = "<iDCC-EX V-5.4.0 / MEGA / STANDARD_MOTOR_SHIELD G-c389fe9>\r\n";

class Carried : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    timing.silence = 60s;  // the test answers no current poll
    dccex::Target target;
    std::string why;
    ASSERT_TRUE(dccex::parsetarget("127.0.0.1:2560", target, why));
    station = std::make_unique<dccex::Station>(target, ports, timing, &clock);
    station->onnotice = [this](const std::string& text) { notices.push_back(text); };
    // While the console waits, the station says what it has to say, or the time goes by.
    station->carry(
        [this](const std::string& text) {
          written += text;
          return true;
        },
        [this](std::chrono::milliseconds left) {
          ++turns;
          if (replies.empty()) clock.advance(left.count());
          carry();
        });
    station->opened();
    carry();
    asked = clock.millis();
    EXPECT_EQ(written, "<s>");
    say(banner);
    EXPECT_FALSE(station->connected());  // the answers to "<s>" still sent may follow
    clock.advance(timing.drain.count());
    carry();
    ASSERT_TRUE(station->connected());
    written.clear();
  }
  void TearDown() override {
    station.reset();
    DriverTest::TearDown();
  }

  // What is due goes out, and what the station said comes in.
  void carry() {
    int timeout;
    ASSERT_TRUE(station->writedue(timeout));
    const std::string text = std::exchange(replies, "");
    if (!text.empty()) station->incoming(text.data(), text.size());
  }
  void say(const std::string& text) {
    replies += text;
    carry();
  }
  uint16_t call(uint8_t ah, uint8_t al = 0, uint16_t bx = 0) {
    Regs r = regs(uint16_t(ah << 8 | al), bx);
    station->call(r);
    return r.ax;
  }

  dccex::Timing timing;
  GamePort ports;
  std::unique_ptr<dccex::Station> station;
  std::string written, replies;
  std::vector<std::string> notices;
  int64_t asked = 0;  // our "<s>", on the clock
  int turns = 0;
};

// The answer to our "<s>" and a station that started afresh are told apart by the time
// since we asked, on the station's clock.
TEST_F(Carried, ABannerLaterThanTheSettleTimeIsARestart) {
  EXPECT_EQ(call(0xC9), 1);  // nothing raised
  clock.advance(asked + timing.settle.count() - clock.millis());
  say(banner);
  EXPECT_EQ(call(0xC9), 1) << "a banner within the settle time answers our <s>";
  clock.advance(1);
  say(banner);
  EXPECT_EQ(call(0xC9), 0);
  EXPECT_EQ(notices, std::vector<std::string>{"DCC-EX station restarted"});
}

// The console waits for a programming answer on the clock: the time runs out there,
// not on the wall, and an answer ends the wait with no time gone by.
TEST_F(Carried, AProgrammingCallWaitsTheProgrammingTimeOfTheClock) {
  const int64_t before = clock.millis();
  EXPECT_EQ(call(0x36, 0, 28), 0xFFFF);  // CV 29 read, nobody answers
  EXPECT_EQ(clock.millis() - before, timing.programming.count());
  EXPECT_NE(written.find("<R 29 0 0>"), std::string::npos);
  EXPECT_GT(turns, 0);
  const int64_t answered = clock.millis();
  replies = "<r0|0|29 6>\r\n";
  EXPECT_EQ(call(0x36, 0, 28), 6);
  EXPECT_EQ(clock.millis(), answered);
}

}  // namespace
