// A phone never loses control of a train: its stops reach the driver whatever the
// console is doing, no other phone crowds them out, and nothing restarts by itself.
#include <functional>

#include "operate/loop.h"
#include "phonescenario.h"
#include "state/tables.h"

namespace withrottle {
namespace {

class ControlScenario : public PhoneScenario {
 protected:
  // A phone holding locomotive 3 on throttle 1, running at V100.
  std::unique_ptr<PhoneClient> driving(const std::string& name) {
    auto p = phone(name);
    tell(*p, "MT+S3<;>S3");
    tell(*p, "MTAS3<;>V100");
    EXPECT_TRUE(called("AH=0C AL=1A BL=03"));
    driver_.clear();
    return p;
  }
  // Opens the locomotive dialog and, while it waits for the number, runs what, serves
  // the waiters as any wait does and records whether the driver saw call; then the
  // dialog ends. No pass of the loop runs in between.
  bool inadialog(const std::function<void()>& what, const std::string& call) {
    bool seen = false, done = false;
    keys_.onidle = [&] {
      if (done) return;
      done = true;
      what();
      for (int serve = 0; serve < 20 && !seen; ++serve) {
        arrived();
        platform::servewaiters();
        seen = called(call);
      }
      type("\r");
    };
    type("l");
    passes(1);
    keys_.onidle = nullptr;
    EXPECT_TRUE(done);
    return seen;
  }
};

TEST_F(ControlScenario, APhonesStopsReachTheDriverWhileADialogWaits) {
  running();
  struct Case {
    const char* what;
    std::function<void(PhoneClient&)> act;
    const char* call;
  } cases[] = {
      {"X", [](PhoneClient& p) { p.send("MTAS3<;>X"); }, "AH=0C AL=02 BL=03"},
      {"V0", [](PhoneClient& p) { p.send("MTAS3<;>V0"); }, "AH=0C AL=00 BL=03"},
      {"V-1", [](PhoneClient& p) { p.send("MTAS3<;>V-1"); }, "AH=0C AL=02 BL=03"},
      {"all: X", [](PhoneClient& p) { p.send("MTA*<;>X"); }, "AH=0C AL=02 BL=03"},
      {"release", [](PhoneClient& p) { p.send("MT-S3<;>r"); }, "AH=0C AL=00 BL=03"},
      {"quit", [](PhoneClient& p) { p.send("Q"); }, "AH=0C AL=00 BL=03"},
      {"dropped", [](PhoneClient& p) { p.close(); }, "AH=0C AL=00 BL=03"},
      {"speed", [](PhoneClient& p) { p.send("MTAS3<;>V20"); }, "AH=0C AL=08 BL=03"},
  };
  int n = 0;
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    auto p = driving("Pixel-" + std::to_string(++n));
    EXPECT_TRUE(inadialog([&] { t.act(*p); }, t.call));
    tell(*p, "MT-*<;>r", 3);
  }
}

// An acquire waits for the loop's pass; what the phone sends right behind it, in the
// same breath, is kept in order and applied once the locomotive is there.
TEST_F(ControlScenario, CommandsRightBehindAnAcquireAreKeptInOrder) {
  running();
  auto p = phone("Pixel-7");
  std::string burst = "MT+S3<;>S3\n";
  for (int v = 1; v <= 200; ++v) burst += "MTAS3<;>V" + std::to_string(v % 120 + 1) + "\n";
  burst += "MTAS3<;>F10\nMTAS3<;>V100\nMTAS3<;>R0\nMTAS3<;>qV\n";
  p->raw(burst);
  arrived();
  passes(3);
  EXPECT_TRUE(p->has("MTAS3<;>V100"));  // the query is answered too
  EXPECT_EQ(locos[3].speed, 26);
  EXPECT_EQ(locos[3].flags[4], 1);
  EXPECT_FALSE(locos[3].dir);
  p->raw("MT+S5<;>S5\nMTA*<;>X\nMT-*<;>r\n");  // a stop and a release behind one
  arrived();
  passes(4);
  EXPECT_TRUE(called("AH=0C AL=02 BL=03"));
  EXPECT_TRUE(called("AH=0C AL=02 BL=05"));
  EXPECT_FALSE(phones_.holds(0));
}

TEST_F(ControlScenario, AHeartbeatLostInADialogIsAnEmergencyStopAtOnce) {
  running();
  auto p = driving("Pixel-7");
  tell(*p, "*+");
  driver_.clear();
  EXPECT_TRUE(inadialog([&] { advance(13000); }, "AH=0C AL=02 BL=03"));
  EXPECT_TRUE(p->has("HMHeartbeat lost: your locomotives were stopped"));
}

// One phone floods the server with speed lines, far beyond what any queue would hold,
// while a dialog waits: the other phone's stop still reaches the driver, and the
// flooding phone's newest speed is the one that runs.
TEST_F(ControlScenario, NoPhonesStopIsLostBehindAnotherPhonesFlood) {
  running();
  auto flood = phone("Flood");
  tell(*flood, "MT+S5<;>S5");
  auto p = driving("Pixel-7");
  std::string lines;
  for (int i = 0; i < 1000; ++i) lines += "MTAS5<;>V" + std::to_string(i % 100 + 1) + "\n";
  bool stopped = inadialog(
      [&] {
        for (int chunk = 0; chunk < 10; ++chunk) {  // in chunks that loopback takes whole
          flood->raw(lines);
          if (chunk == 0) p->send("MTAS3<;>X");
          arrived();
          platform::servewaiters();
        }
        flood->send("MTAS5<;>V126");
      },
      "AH=0C AL=02 BL=03");
  EXPECT_TRUE(stopped);
  for (int serve = 0; serve < 200 && locos[5].speed != 31; ++serve) {
    arrived();
    platform::servewaiters();
  }
  EXPECT_EQ(locos[5].speed, 31);
  EXPECT_EQ(locos[3].speed, 2);
}

// After the emergency, after service mode, and after a locomotive taken from the
// console is let go of, a train stands until somebody moves a throttle.
TEST_F(ControlScenario, TrainsDoNotRestartByThemselves) {
  running();
  auto p = driving("Pixel-7");
  // Service mode and back: the phone's train stands, and the phone is told.
  p->clear();
  keys_.onidle = [&] {
    if (layer_.powerstate() == 0) type("x");
  };
  type("s");
  passes(3);
  keys_.onidle = nullptr;
  EXPECT_EQ(locos[3].speed, 0);
  EXPECT_TRUE(p->has("MTAS3<;>V0"));
  EXPECT_FALSE(called("AH=0C AL=1A BL=03"));
  // A phone's PPA1 ends the emergency: nothing runs off.
  tell(*p, "MTAS3<;>V100");
  driver_.clear();
  tell(*p, "PPA0", 1);
  ASSERT_EQ(c.emergency, 1);
  keys_.onidle = [&] { p->send("PPA1"); };
  passes(2);
  keys_.onidle = nullptr;
  EXPECT_EQ(c.emergency, 0);
  passes(2);
  EXPECT_EQ(locos[3].speed, 0);
  EXPECT_FALSE(called("AH=0C AL=1A BL=03"));
}

TEST_F(ControlScenario, ALocomotiveHandedBackToTheConsoleStandsUntilItsThrottleMoves) {
  driver_.readings[1] = 200;  // hand throttle 2 plugged in, its lever open
  locos[6].active = 1;
  locos[6].throttle = 1;
  running();
  passes(2);
  ASSERT_GE(locos[6].speed, 4);
  auto p = phone("Pixel-7");
  tell(*p, "MTSS6<;>S6");  // stolen from the console
  tell(*p, "MTAS6<;>V0");
  driver_.clear();
  tell(*p, "MT-S6<;>r", 4);
  EXPECT_EQ(locos[6].throttle, 1);
  EXPECT_EQ(locos[6].speed, 0);
  passes(3);
  EXPECT_EQ(locos[6].speed, 0);
  driver_.readings[1] = 0;  // the operator moves the lever: it follows again
  passes(3);
  driver_.readings[1] = 200;
  passes(3);
  EXPECT_GE(locos[6].speed, 4);
}

// A consist with its second unit facing backwards: each unit keeps its own direction,
// and the phone re-sending them changes nothing at the track.
TEST_F(ControlScenario, AConsistUnitFacingBackwardsKeepsItsDirection) {
  running();
  auto p = phone("Pixel-7");
  tell(*p, "MT+S3<;>S3");
  tell(*p, "MT+S7<;>S7");
  tell(*p, "MTAS3<;>R1");
  tell(*p, "MTAS7<;>R0");
  EXPECT_TRUE(locos[3].dir);
  EXPECT_FALSE(locos[7].dir);
  driver_.clear();
  for (int i = 0; i < 5; ++i) {
    tell(*p, "MTAS3<;>R1");
    tell(*p, "MTAS7<;>R0");
  }
  EXPECT_FALSE(called("AH=0D"));
  tell(*p, "MTA*<;>V60");
  EXPECT_TRUE(called("AH=0C AL=11 BL=03"));
  EXPECT_TRUE(called("AH=0C AL=11 BL=07"));
  p->clear();
  tell(*p, "MTAS7<;>qR");
  EXPECT_EQ(p->lines(), std::vector<std::string>{"MTAS7<;>R0"});
  // The whole train reverses: the lead, then the unit behind it.
  tell(*p, "MTAS3<;>R0");
  tell(*p, "MTAS7<;>R1");
  EXPECT_FALSE(locos[3].dir);
  EXPECT_TRUE(locos[7].dir);
  // Let go of, the unit is as the console had it.
  tell(*p, "MT-*<;>r", 3);
  EXPECT_FALSE(locos[7].inv);
}

TEST_F(ControlScenario, AStealFromAnotherPhoneKeepsSpeedAndDirection) {
  running();
  auto p = driving("Pixel-7");
  tell(*p, "MTAS3<;>R0");
  auto q = phone("Moto");
  tell(*q, "M0+S3<;>S3");
  EXPECT_TRUE(q->has("M0SS3<;>S3"));
  driver_.clear();
  tell(*q, "M0SS3<;>S3");
  EXPECT_TRUE(p->has("MT-S3<;>"));
  EXPECT_TRUE(q->has("M0AS3<;>V100"));
  EXPECT_TRUE(q->has("M0AS3<;>R0"));
  EXPECT_FALSE(called("AH=0C"));
  EXPECT_FALSE(called("AH=0D"));
  EXPECT_EQ(locos[3].speed, 26);
}

TEST_F(ControlScenario, ALeverThatComesAliveDoesNotTakeAPhonesThrottle) {
  running();
  auto p = driving("Pixel-7");
  driver_.readings[0] = 100;  // plugged in at throttle 1, which the phone holds
  passes(4);
  EXPECT_EQ(locos[3].speed, 26);
  EXPECT_TRUE(phones_.holds(0));
  tell(*p, "MTAS3<;>V20");
  EXPECT_TRUE(called("AH=0C AL=08 BL=03"));
}

// After Wi-Fi roaming the phone connects again with the same id: the new connection
// takes the session over, its train running on, without a steal prompt.
TEST_F(ControlScenario, AReconnectWithTheSameIdTakesTheSessionOver) {
  running();
  auto old = driving("Pixel-7");
  auto fresh = std::make_unique<PhoneClient>(phones_.port());
  passes(1);
  tell(*fresh, "NPixel-7");
  tell(*fresh, "HUPixel-7-id");
  EXPECT_TRUE(old->closedbyserver());
  tell(*fresh, "MT+S3<;>S3");
  EXPECT_TRUE(fresh->has("MT+S3<;>"));
  EXPECT_FALSE(fresh->has("MTSS3<;>S3"));
  EXPECT_TRUE(fresh->has("MTAS3<;>V100"));
  EXPECT_FALSE(called("AH=0C"));
  EXPECT_FALSE(called("AH=0B"));
  tell(*fresh, "MTAS3<;>X");
  EXPECT_TRUE(called("AH=0C AL=02 BL=03"));
}

}  // namespace
}  // namespace withrottle
