// Joysticks behind the game port: js_event records fed through a FIFO, the reading and
// the button line following them, the device going away and coming back.
#include "driver/joystick.h"

#include <fcntl.h>
#include <linux/joystick.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "driver/driverfixture.h"
#include "platform/pace.h"

namespace {

constexpr int INPUT = 5;

class JoystickTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    path_ = tempdir() + "/js0";
    ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
    plug();
    std::string why;
    ASSERT_TRUE(stick_.open(path_, why)) << why;
  }
  void TearDown() override {
    unplug();
    DriverTest::TearDown();
  }

  // The device's end of the FIFO; read-write, so that it opens with no reader.
  void plug() {
    writer_ = ::open(path_.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer_, 0);
  }
  void unplug() {
    if (writer_ >= 0) ::close(writer_);
    writer_ = -1;
  }
  void send(uint8_t type, uint8_t number, int16_t value, size_t from = 0,
            size_t to = sizeof(js_event)) {
    js_event e{};
    e.type = type;
    e.number = number;
    e.value = value;
    ASSERT_EQ(::write(writer_, reinterpret_cast<const char*>(&e) + from, to - from),
              ssize_t(to - from));
  }

  std::string path_;
  int writer_ = -1;
  GamePort ports_;
  Joystick stick_{ports_, INPUT};
};

TEST(JoystickScale, AxisBecomesAReadingOf0To255) {
  const int cases[][2] = {{-32768, 0},  {-32767, 0},  {-1, 127},   {0, 127},
                          {16384, 191}, {32766, 254}, {32767, 255}};
  for (const auto& c : cases) EXPECT_EQ(Joystick::reading(int16_t(c[0])), c[1]) << c[0];
}

TEST_F(JoystickTest, OpenPlugsTheInputInWithTheLeverInTheMiddle) {
  EXPECT_TRUE(stick_.connected());
  EXPECT_EQ(ports_.reading(INPUT), 127);
  EXPECT_FALSE(ports_.button(INPUT));
  EXPECT_EQ(ports_.reading(INPUT - 1), 256);
}

TEST_F(JoystickTest, ReadingAndButtonFollowTheFirstAxisAndButton) {
  send(JS_EVENT_AXIS | JS_EVENT_INIT, 0, -32767);
  send(JS_EVENT_BUTTON | JS_EVENT_INIT, 0, 1);
  stick_.poll();
  EXPECT_EQ(ports_.reading(INPUT), 0);
  EXPECT_TRUE(ports_.button(INPUT));
  send(JS_EVENT_AXIS, 1, 32767);  // a second axis
  send(JS_EVENT_BUTTON, 1, 0);    // a second button
  stick_.poll();
  EXPECT_EQ(ports_.reading(INPUT), 0);
  EXPECT_TRUE(ports_.button(INPUT));
  send(JS_EVENT_AXIS, 0, 20000);
  send(JS_EVENT_AXIS, 0, 32767);  // the last of several counts
  send(JS_EVENT_BUTTON, 0, 0);
  stick_.poll();
  EXPECT_EQ(ports_.reading(INPUT), 255);
  EXPECT_FALSE(ports_.button(INPUT));
}

TEST_F(JoystickTest, RecordSplitAcrossWritesCountsWhenWhole) {
  send(JS_EVENT_AXIS, 0, 32767, 0, 5);
  stick_.poll();
  EXPECT_EQ(ports_.reading(INPUT), 127);
  send(JS_EVENT_AXIS, 0, 32767, 5);
  stick_.poll();
  EXPECT_EQ(ports_.reading(INPUT), 255);
}

TEST_F(JoystickTest, GoneReads256UntilItComesBackAfterASecond) {
  send(JS_EVENT_BUTTON, 0, 1);
  stick_.poll();
  unplug();
  stick_.poll();
  EXPECT_FALSE(stick_.connected());
  EXPECT_EQ(ports_.reading(INPUT), 256);
  EXPECT_FALSE(ports_.button(INPUT));
  plug();
  send(JS_EVENT_AXIS, 0, -32767);
  clock.advance(999);
  stick_.poll();
  EXPECT_FALSE(stick_.connected());
  EXPECT_EQ(ports_.reading(INPUT), 256);
  clock.advance(1);
  stick_.poll();
  EXPECT_TRUE(stick_.connected());
  EXPECT_EQ(ports_.reading(INPUT), 0);
}

// A device still missing at the next attempt is looked for a second later again.
TEST_F(JoystickTest, MissingDeviceIsTriedOnceASecond) {
  unplug();
  stick_.poll();
  ASSERT_EQ(::unlink(path_.c_str()), 0);
  clock.advance(1000);
  stick_.poll();
  EXPECT_FALSE(stick_.connected());
  ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
  plug();
  clock.advance(999);
  stick_.poll();
  EXPECT_FALSE(stick_.connected());
  clock.advance(1);
  stick_.poll();
  EXPECT_TRUE(stick_.connected());
  EXPECT_EQ(ports_.reading(INPUT), 127);
}

// A joystick that streams its events has them taken at the track's pace: news within
// two trackms of the news before rests the device's descriptor for trackms, and the
// pass then takes what came meanwhile; news after a quiet while is watched for at once.
TEST_F(JoystickTest, NewsFasterThanTheTrackCarriesWaitsForItsPace) {
  clock.advance(int64_t{10'000'000'000});  // a quiet while, later than any other test's
  struct Step {
    int64_t after;  // ms since the step before
    bool news;
    bool rests;
  };
  const Step steps[] = {
      {0, true, false},                      // the first news: at once
      {platform::trackms, true, true},       // the next soon after: rests
      {platform::trackms - 1, false, true},  // until trackms after it
      {1, true, true},                       // the pass then takes more: rests again
      {platform::trackms, false, false},     // nothing came: watched again
      {3 * platform::trackms, true, false},  // news after a pause: at once
  };
  int value = 0;
  for (const Step& step : steps) {
    clock.advance(step.after);
    if (step.news) send(JS_EVENT_AXIS, 0, int16_t(value += 1000));
    stick_.poll();
    EXPECT_EQ(stick_.fd() < 0, step.rests) << "at " << clock.millis();
    EXPECT_EQ(ports_.reading(INPUT), Joystick::reading(int16_t(value)));
  }
}

// Polled from the game port's answer, so any station backend sees the events.
TEST_F(JoystickTest, GamePortPollsItBeforeAnsweringCAh) {
  ports_.onread = [this] { stick_.poll(); };
  send(JS_EVENT_AXIS, 0, 32767);
  send(JS_EVENT_BUTTON, 0, 1);
  Regs select = regs(0xCB00, 0, 0, 0x208);
  ASSERT_TRUE(ports_.answer(select));
  Regs read = regs(0xCA00);
  ASSERT_TRUE(ports_.answer(read));
  EXPECT_EQ(read.bx, 255);  // input 5 is the second of port 208h
  EXPECT_EQ(read.si, 0x02);
  EXPECT_EQ(read.ax, 256);
}

TEST(JoystickOpen, PathThatCannotBeOpenedIsRefused) {
  GamePort ports;
  Joystick stick(ports, 0);
  std::string why;
  EXPECT_FALSE(stick.open("/nonexistent/js0", why));
  EXPECT_FALSE(why.empty());
  EXPECT_FALSE(stick.connected());
  EXPECT_EQ(ports.reading(0), 256);
}

// Only something that speaks the joystick interface drives a throttle: a gamepad's
// event device (/dev/input/eventN, what a machine without joydev offers), another
// device, a file or a folder would be read as js_event records of garbage, and the
// locomotives on that throttle would move by them. A FIFO carries records as they are.
TEST(JoystickOpen, OnlyAJoystickDeviceOrAFifoIsTaken) {
  const std::string dir = tempdir();
  const std::string file = dir + "/events";
  ASSERT_EQ(::close(::creat(file.c_str(), 0600)), 0);
  for (const std::string& path : {std::string("/dev/null"), file, dir}) {
    GamePort ports;
    Joystick stick(ports, 0);
    std::string why;
    EXPECT_FALSE(stick.open(path, why)) << path;
    EXPECT_EQ(why, "not a joystick (the js interface, such as /dev/input/js0)") << path;
    EXPECT_FALSE(stick.connected()) << path;
    EXPECT_EQ(ports.reading(0), 256) << path;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
