// Phones on the headless console: a scripted phone on loopback acquires, drives and lets
// go of locomotives while the real operate loop runs with the recording driver.
#include "withrottle/phones.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>

#include "operate/loop.h"
#include "phonescenario.h"
#include "platform/keyboard.h"
#include "platform/waiters.h"
#include "state/setupfile.h"
#include "state/tables.h"
#include "support/scenario.h"

namespace withrottle {
namespace {

TEST_F(PhoneScenario, APhoneGetsTheInformationBlockOnConnect) {
  locos[3].active = 1;
  locos[7].active = 1;
  running();
  std::ofstream("yard.rot") << "s5+\n";
  std::ofstream("YARD2.ROT") << "s5+\n";  // not NAME.rot: "r" could not start it
  auto p = phone("Pixel-7");
  const std::vector<std::string> expected = {
      "VN2.0",
      "HTvurida",
      "Htvurida DCC console",
      "RL2]\\[Loco 3}|{3}|{S]\\[Loco 7}|{7}|{S",
      "PPA1",
      "PTT]\\[Turnouts}|{Turnout]\\[Closed}|{2]\\[Thrown}|{4",
      "PTL",  // no switch set yet: the list is empty, but sent
      "PRT]\\[Routes}|{Route]\\[Active}|{2]\\[Inactive}|{4",
      "PRL]\\[yard}|{yard}|{4",
      "*10",
      "*10",  // the answer to N
  };
  EXPECT_EQ(p->lines(), expected);
}

TEST_F(PhoneScenario, APhoneIsToldThePortOfTheBrowserPage) {
  phones_.webport(8080);
  running();
  auto p = phone("Pixel-7");
  const std::vector<std::string>& lines = p->lines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[3], "PW8080");
}

TEST_F(PhoneScenario, AcquireTiesTheLocomotiveToTheFirstFreeThrottle) {
  driver_.readings[0] = 100;  // throttle 1 is plugged in,
  throttle[1].type = TYPE_B;  // 2 is of type B, with its switches on 3
  locos[3].inv = 1;
  running();
  auto p = phone("Pixel-7");
  p->clear();
  tell(*p, "MT+S3<;>S3");
  EXPECT_EQ(p->lines(),
            (std::vector<std::string>{"MT+S3<;>", "MTLS3<;>]\\[Light]\\[F1]\\[F2]\\[F3]\\[F4]\\[",
                                      "RL1]\\[Loco 3}|{3}|{S", "MTAS3<;>F00", "MTAS3<;>F01",
                                      "MTAS3<;>F02", "MTAS3<;>F03", "MTAS3<;>F04", "MTAS3<;>V0",
                                      "MTAS3<;>R1", "MTAS3<;>s2"}));
  EXPECT_EQ(locos[3].throttle, 3);
  EXPECT_TRUE(locos[3].active);
  EXPECT_TRUE(locos[3].inv);  // the reversed direction is kept
  EXPECT_TRUE(called("AH=0A AL=02 BL=03"));
  EXPECT_EQ(row(20).substr(0, 4), " 4 W");
  EXPECT_NE(row(20).find(" -3"), std::string::npos) << row(20);
  EXPECT_TRUE(shows("Phone Pixel-7 on throttle 4"));
}

TEST_F(PhoneScenario, SpeedDirectionAndFunctionsReachTheDriverInTheWaitThatReadsThem) {
  running();
  auto p = phone("Pixel-7");
  tell(*p, "MT+S3<;>S3");
  driver_.clear();
  p->send("MTAS3<;>V63");
  arrived();
  platform::servewaiters();  // any wait of the console: no pass needed
  EXPECT_TRUE(called("AH=0C AL=11 BL=03"));
  tell(*p, "MTAS3<;>R1");
  EXPECT_TRUE(called("AH=0D AL=FF BL=03"));
  driver_.clear();
  tell(*p, "MTAS3<;>F10");  // the light, pressed: on
  tell(*p, "MTAS3<;>F00");  // released: nothing
  tell(*p, "MTAS3<;>F12");  // F2 pressed: on
  tell(*p, "MTAS3<;>F15");  // no F5 here
  tell(*p, "MTAS3<;>F11");
  tell(*p, "MTAS3<;>F01");
  tell(*p, "MTAS3<;>F11");  // F1 pressed twice: off again
  EXPECT_EQ(calls(),
            (std::vector<std::string>{
                "AH=0C AL=11 BL=03 -> AX=0000",  // the light re-sends the speed
                "AH=1F AL=01 BL=03 CL=04 -> AX=0000", "AH=1F AL=01 BL=03 CL=01 -> AX=0000",
                "AH=1F AL=01 BL=03 CL=00 -> AX=0000", "AH=1F AL=00 BL=03 CL=00 -> AX=0000"}));
  EXPECT_TRUE(p->has("MTAS3<;>F10"));
  EXPECT_TRUE(p->has("MTAS3<;>F12"));
  driver_.clear();
  tell(*p, "MTAS3<;>X");
  EXPECT_TRUE(called("AH=0C AL=02 BL=03"));
  EXPECT_TRUE(p->has("MTAS3<;>V-1"));
  p->clear();
  tell(*p, "MTAS3<;>qV");
  tell(*p, "MTAS3<;>I");
  tell(*p, "MTAS3<;>qR");
  EXPECT_TRUE(p->has("MTAS3<;>R1"));
  EXPECT_EQ(p->lines(), (std::vector<std::string>{"MTAS3<;>V-1", "MTAS3<;>V0", "MTAS3<;>R1"}));
  EXPECT_EQ(row(17).substr(0, 24), " 1 W   0 FORWARD OFF  ON");
}

// A wait that a phone's line ends says whether the loop's pass is wanted at once: not
// for what reached the track and the phone in the wait itself (the screen shows it at
// its next showing), but for what only the pass carries out.
TEST_F(PhoneScenario, AWaitTellsWhetherAPhonesLineWantsThePass) {
  running();
  auto p = phone("Pixel-7");
  tell(*p, "MT+S3<;>S3");
  const struct {
    const char* line;
    bool forloop;
    const char* call;  // what reached the driver in the wait, if anything
  } cases[] = {
      {"MTAS3<;>V63", false, "AH=0C AL=11 BL=03"},
      {"MTAS3<;>R1", false, "AH=0D AL=FF BL=03"},
      {"MTAS3<;>F10", false, "AH=1F AL=01 BL=03 CL=04"},
      {"*", false, nullptr},
      {"MTAS3<;>X", false, "AH=0C AL=02 BL=03"},
      {"MT+S4<;>S4", true, nullptr},             // an acquire is the pass's
      {"PTA2T7", true, nullptr},                 // so is a switch
      {"MT-S3<;>r", true, "AH=0C AL=00 BL=03"},  // stopped now, released by the pass
  };
  for (const auto& c : cases) {
    driver_.clear();
    p->send(c.line);
    arrived();
    bool forloop = !c.forloop;
    platform::waitfor({}, 1000, &forloop);
    EXPECT_EQ(forloop, c.forloop) << c.line;
    if (c.call) {
      EXPECT_TRUE(called(c.call)) << c.line;
    }
    passes(2);
  }
  auto q = phone("Moto");  // a phone that comes or goes changes the panel's W
  q->close();
  arrived();
  bool forloop = false;
  platform::waitfor({}, 1000, &forloop);
  EXPECT_TRUE(forloop);
}

TEST_F(PhoneScenario, AConsistOnOnePhoneThrottleAndAReleaseThatStopsFirst) {
  running();
  auto p = phone("Pixel-7");
  tell(*p, "MT+S3<;>S3");
  tell(*p, "MT+S5<;>S5");
  tell(*p, "MTA*<;>V126");
  EXPECT_TRUE(called("AH=0C AL=1F BL=03"));
  EXPECT_TRUE(called("AH=0C AL=1F BL=05"));
  EXPECT_EQ(locos[5].throttle, 0);
  EXPECT_NE(row(17).find(" 3 5"), std::string::npos) << row(17);
  p->clear();
  driver_.clear();
  tell(*p, "MT-S3<;>r", 3);
  EXPECT_TRUE(p->has("MT-S3<;>"));
  // Stopped while still under control, then released; 5 runs on.
  EXPECT_EQ(calls(),
            (std::vector<std::string>{"AH=0C AL=00 BL=03 -> AX=0000", "AH=0B BL=03 -> AX=0000"}));
  EXPECT_EQ(locos[5].speed, 31);
  tell(*p, "MT-*<;>r", 3);
  EXPECT_TRUE(p->has("MT-S5<;>"));
  EXPECT_TRUE(called("AH=0B BL=05"));
  EXPECT_EQ(row(17).substr(0, 4), " 1 A");
  EXPECT_NE(row(17).find("Unplugged"), std::string::npos);
  EXPECT_TRUE(shows("Phone Pixel-7 off throttle 1"));
}

TEST_F(PhoneScenario, TheConsoleChangesReachThePhone) {
  running();
  auto p = phone("Pixel-7");
  tell(*p, "MT+S3<;>S3");
  p->clear();
  type("1");  // highlight throttle 1's functions, then F1 with Enter
  passes(2);
  type("\r");
  passes(3);  // the key, the report, the write
  EXPECT_TRUE(p->has("MTAS3<;>F11"));
  ext(platform::F5);  // the light
  passes(3);
  EXPECT_TRUE(p->has("MTAS3<;>F10"));
  // A locomotive that the operator ties to the phone's throttle follows it, and stops
  // when the phone lets go of the throttle.
  type("l7 1\r");
  passes(2);
  tell(*p, "MTAS3<;>V126");
  EXPECT_EQ(locos[7].speed, 31);
  tell(*p, "M0+S8<;>S8");  // another throttle of the phone: a hand throttle of its own
  EXPECT_EQ(locos[8].throttle, 1);
  tell(*p, "MT-S3<;>r", 3);
  EXPECT_EQ(locos[7].speed, 0);
  EXPECT_TRUE(called("AH=0C AL=00 BL=07"));
  tell(*p, "MT+S3<;>S3");
  p->clear();
  // The locomotive dialog ties it to the keyboard throttle: the phone loses it.
  type("l3 9\r");
  passes(3);
  EXPECT_TRUE(p->has("MT-S3<;>"));
  EXPECT_EQ(locos[3].throttle, KEYBOARD);
  EXPECT_FALSE(phones_.holds(0));
  EXPECT_TRUE(phones_.holds(1));
}

TEST_F(PhoneScenario, TheEmergencyAndTheTrackPower) {
  running();
  auto p = phone("Pixel-7");
  tell(*p, "MT+S3<;>S3");
  tell(*p, "MTAS3<;>V50");
  p->clear();
  type(" ");
  bool asked = false;
  keys_.onidle = [&] {  // the hold waits: the phone turns the track on again
    if (asked || !p->has("PPA0")) return;
    asked = true;
    p->send("PPA1");
  };
  passes(3);
  keys_.onidle = nullptr;
  EXPECT_TRUE(asked);
  EXPECT_EQ(c.emergency, 0);
  // After the emergency the phone's train stands, and its slider is told so.
  EXPECT_EQ(p->lines(), (std::vector<std::string>{"MTAS3<;>V-1", "PPA0", "PPA1", "MTAS3<;>V0"}));
  EXPECT_EQ(locos[3].speed, 0);
  // A phone's PPA0 is the console's emergency.
  driver_.clear();
  tell(*p, "PPA0", 1);
  EXPECT_EQ(c.emergency, 1);
  ext(platform::HOME);
  passes(2);
  EXPECT_EQ(c.emergency, 0);
  EXPECT_TRUE(called("AH=00 AL=00"));
}

// A slider moved while the track is off sends many lines: the phone is told why once
// an emergency, not once a line (each notice stays up for seconds).
TEST_F(PhoneScenario, TheTrackOffIsToldOnceAnEmergency) {
  running();
  auto p = phone("Pixel-7");
  tell(*p, "MT+S3<;>S3");
  std::string slider;
  for (int v = 10; v < 40; ++v) slider += "MTAS3<;>V" + std::to_string(v) + "\n";
  for (int emergency = 1; emergency <= 2; ++emergency) {
    SCOPED_TRACE(emergency);
    p->clear();
    type(" ");
    bool sent = false, home = false;
    keys_.onidle = [&] {  // the hold waits: the slider moves, then the operator ends it
      if (!sent) p->raw(slider + "MTAS3<;>qR\n");
      sent = true;
      const std::vector<std::string>& now = p->lines();
      const bool answered = std::any_of(now.begin(), now.end(), [](const std::string& l) {
        return l.rfind("MTAS3<;>R", 0) == 0;
      });
      if (!home && answered) ext(platform::HOME);
      home = home || answered;
    };
    passes(3);
    keys_.onidle = nullptr;
    ASSERT_TRUE(home);
    const std::vector<std::string>& heard = p->lines();
    EXPECT_EQ(std::count(heard.begin(), heard.end(), "HMThe track is off: only stops are taken"),
              1);
    EXPECT_EQ(locos[3].speed, 0);
  }
}

TEST_F(PhoneScenario, TurnoutsAndRoutes) {
  running();
  std::ofstream("yard.rot") << "s5+\n";
  auto p = phone("Pixel-7");
  auto other = phone("Moto");
  tell(*p, "PTAT7");
  EXPECT_TRUE(called("AH=21 AL=01 BX=0002 CL=04"));
  EXPECT_TRUE(shows("Switch 7-"));
  advance(Phones::NEWSMS);  // a new switch comes as its line, as news
  passes(1);
  for (auto* ph : {p.get(), other.get()}) EXPECT_TRUE(ph->has("PTA4VT7"));
  tell(*p, "PTA2T7");  // toggled: closed
  EXPECT_TRUE(called("AH=21 AL=01 BX=0002 CL=05"));
  advance(Phones::NEWSMS);
  passes(1);
  EXPECT_TRUE(other->has("PTA2VT7"));
  tell(*p, "PTATVT5");  // the name that the list uses
  EXPECT_TRUE(called("AH=21 AL=01 BX=0002 CL=00"));
  tell(*p, "PTACT0");
  EXPECT_TRUE(p->has("HMTurnout 'T0' not supported!"));
  type("w8-\r");  // the console's own switch command: every phone hears it
  passes(2);
  advance(Phones::NEWSMS);
  passes(1);
  EXPECT_TRUE(other->has("PTA4VT8"));
  type("w8+\r");
  passes(2);
  advance(Phones::NEWSMS);
  passes(1);
  EXPECT_TRUE(other->has("PTA2VT8"));
  auto late = phone("Late");  // a phone that connects now is given them all as the list
  EXPECT_TRUE(late->has("PTL]\\[VT5}|{Switch 5}|{4]\\[VT7}|{Switch 7}|{2]\\[VT8}|{Switch 8}|{2"));
  driver_.clear();
  tell(*p, "PRA2yard", 4);
  EXPECT_TRUE(shows("Route yard"));
  EXPECT_TRUE(called("AH=21 AL=01 BX=0002 CL=01"));  // s5+
  EXPECT_TRUE(other->has("PRA2yard"));
  EXPECT_TRUE(other->has("PRA4yard"));  // the script has ended
  tell(*p, "PRA2../yard");
  EXPECT_TRUE(p->has("HMRoute '../yard' not found"));
}

// A phone shows no routes until it has seen a list, and fails on news of a route that
// no list named: the lists come also when empty, and again before such news.
TEST_F(PhoneScenario, ListsComeAlsoWhenEmptyAndBeforeNewsOfAnUnlistedRoute) {
  running();
  auto p = phone("Pixel-7");
  EXPECT_TRUE(p->has("PTL"));
  EXPECT_TRUE(p->has("PRL"));
  std::ofstream("late.rot") << "*late 1\n*late 2\n*late 3\n";
  p->clear();
  type("rlate\r");
  passes(3);
  const std::vector<std::string>& heard = p->lines();
  const auto list = std::find(heard.begin(), heard.end(), "PRL]\\[late}|{late}|{2");
  const auto news = std::find(heard.begin(), heard.end(), "PRA2late");
  ASSERT_NE(news, heard.end());
  EXPECT_LT(list, news);
}

// The roster names what phones drive, so that they show its five functions; F5 and
// above are answered once; the horn sounds while its button is held.
TEST_F(PhoneScenario, FunctionsAsTheLayoutHasThem) {
  running();
  auto p = phone("Pixel-7");
  tell(*p, "MT+S9<;>S9", 3);
  EXPECT_TRUE(p->has("MTLS9<;>]\\[Light]\\[F1]\\[F2]\\[F3]\\[F4]\\["));
  EXPECT_TRUE(p->has("RL1]\\[Loco 9}|{9}|{S"));
  driver_.clear();
  tell(*p, "MTAS9<;>F12");
  EXPECT_TRUE(called("AH=1F AL=01 BL=09 CL=01"));
  tell(*p, "MTAS9<;>F02");
  EXPECT_TRUE(called("AH=1F AL=00 BL=09 CL=01"));
  p->clear();
  for (const char* line : {"MTAS9<;>F15", "MTAS9<;>F05", "MTAS9<;>F128", "MTAS9<;>f17"})
    tell(*p, line);
  const std::vector<std::string>& heard = p->lines();
  EXPECT_EQ(std::count_if(heard.begin(), heard.end(),
                          [](const std::string& l) { return l.rfind("HM", 0) == 0; }),
            1);
  EXPECT_TRUE(
      p->has("HMFunctions F0 (light) to F4 only: vurida's locomotives have no F5 and above"));
  // The speed asked is the speed answered, not one rounded to the step scale.
  tell(*p, "MTAS9<;>V100");
  p->clear();
  tell(*p, "MTAS9<;>qV");
  EXPECT_EQ(p->lines(), std::vector<std::string>{"MTAS9<;>V100"});
}

// A route started at the console in place of a phone's route ends that one for the
// phones, although its script may reuse the same place in memory.
TEST_F(PhoneScenario, ARouteStartedInPlaceOfAPhonesRouteEndsIt) {
  running();
  std::ofstream("yard.rot") << "*yard 1\n*yard 2\n*yard 3\n*yard 4\n*yard 5\n";
  std::ofstream("depot.rot") << "*depot 1\n*depot 2\n*depot 3\n*depot 4\n*depot 5\n";
  auto p = phone("Pixel-7");
  tell(*p, "PRA2yard");
  EXPECT_TRUE(p->has("PRA2yard"));
  type("rdepot\r");
  passes(3);  // the key, the phone step that sees the new script, the serve that writes
  EXPECT_TRUE(shows("depot 1"));
  EXPECT_TRUE(p->has("PRA4yard"));
  EXPECT_TRUE(p->has("PRA2depot"));
  EXPECT_FALSE(shows("End of route"));  // depot still runs
}

TEST_F(PhoneScenario, RefusalsAndAStealFromAnotherPhone) {
  for (int i = 1; i < 8; ++i) driver_.readings[i] = 100;  // only throttle 1 is free
  running();
  auto p = phone("Pixel-7");
  auto q = phone("Moto");
  for (const char* line : {"MT+S0<;>S0", "MT+S128<;>S128", "MT+L4014<;>L4014"}) tell(*p, line);
  EXPECT_TRUE(p->has("HMAddress '0' not supported: addresses 1-127 work"));
  EXPECT_TRUE(p->has("HMAddress '128' not supported: addresses 1-127 work"));
  EXPECT_TRUE(p->has("HMLong address '4014' not supported: vurida drives short addresses 1-127"));
  tell(*p, "MT+S3<;>S3");
  tell(*q, "M0+S4<;>S4");
  EXPECT_TRUE(q->has("HMNo free throttle: all eight hand throttles are in use"));
  EXPECT_FALSE(locos[4].active);
  tell(*q, "M0+S3<;>S3");
  EXPECT_TRUE(q->has("M0SS3<;>S3"));  // held by another: steal?
  EXPECT_EQ(locos[3].throttle, 0);
  tell(*q, "M0SS3<;>S3");  // the first phone gives it up and its throttle becomes free
  EXPECT_TRUE(p->has("MT-S3<;>"));
  EXPECT_TRUE(q->has("M0+S3<;>"));
  EXPECT_EQ(locos[3].throttle, 0);
  EXPECT_TRUE(phones_.holds(0));
  EXPECT_TRUE(shows("Phone Moto on throttle 1"));
}

TEST_F(PhoneScenario, HeartbeatExpiryAndADroppedConnectionStopAndRelease) {
  running();
  auto p = phone("Pixel-7");
  auto q = phone("Moto");
  tell(*p, "*+");
  tell(*p, "MT+S3<;>S3");
  tell(*p, "MTAS3<;>V100");
  tell(*q, "MT+S5<;>S5");
  tell(*q, "MTAS3<;>V100");  // not its locomotive: nothing
  tell(*q, "MTAS5<;>V100");
  driver_.clear();
  advance(11000);  // within the period and its grace
  tell(*q, "*");
  EXPECT_FALSE(called("AH=0C AL=00 BL=03"));
  advance(2000);
  passes(3);
  // An emergency stop, not a stop that coasts; the phone still holds its train.
  EXPECT_TRUE(p->has("HMHeartbeat lost: your locomotives were stopped"));
  EXPECT_TRUE(called("AH=0C AL=02 BL=03"));
  EXPECT_FALSE(called("AH=0B BL=03"));
  EXPECT_TRUE(phones_.holds(0));
  p->clear();
  advance(12000);  // told once only
  tell(*q, "*");
  EXPECT_FALSE(p->has("HMHeartbeat lost: your locomotives were stopped"));
  advance(6000);  // three periods without a word: the session is closed
  tell(*q, "*", 3);
  EXPECT_TRUE(p->has("MT-S3<;>"));
  EXPECT_TRUE(called("AH=0B BL=03"));
  EXPECT_FALSE(phones_.holds(0));
  EXPECT_FALSE(called("BL=05"));  // Moto was never monitored
  q->close();
  driver_.clear();
  passes(3);
  EXPECT_EQ(calls(),
            (std::vector<std::string>{"AH=0C AL=00 BL=05 -> AX=0000", "AH=0B BL=05 -> AX=0000"}));
  EXPECT_TRUE(shows("Phone Moto off throttle 2"));
}

TEST_F(PhoneScenario, ServiceModeRefusesThePhonesCommands) {
  running();
  auto p = phone("Pixel-7");
  tell(*p, "MT+S3<;>S3");
  p->clear();
  int idles = 0;
  bool left = false;
  keys_.onidle = [&] {  // in service mode: the phone asks, then the operator leaves
    if (left) return;
    if (++idles == 1) p->send("MTAS3<;>V50");
    if (p->has("HMService mode: the main track is off")) {
      left = true;
      type("x");
    }
  };
  type("s");
  passes(1);
  keys_.onidle = nullptr;
  EXPECT_TRUE(p->has("HMService mode: the main track is off"));
  EXPECT_TRUE(p->has("PPA0"));
  passes(2);
  EXPECT_TRUE(p->has("PPA1"));
  EXPECT_EQ(locos[3].speed, 0);
  tell(*p, "MTAS3<;>V50");
  EXPECT_GT(locos[3].speed, 0);
}

// The panel row of a hand throttle is as before once the phone has let go of the
// console's locomotive that it took from there.
TEST_F(PhoneScenario, ALocomotiveLetGoOfIsShownBackOnItsThrottle) {
  locos[5].active = 1;  // on hand throttle 1, unplugged
  running();
  const std::string before = row(17);
  ASSERT_NE(before.find(" 5"), std::string::npos) << before;
  auto p = phone("Pixel-7");
  tell(*p, "MT+S5<;>S5");
  EXPECT_EQ(row(17).substr(0, 4), " 1 W");
  tell(*p, "MT-S5<;>r", 4);
  EXPECT_EQ(locos[5].throttle, 0);
  EXPECT_EQ(row(17), before);
}

// A thousand new turnouts at once: one list for all of them, so the phone that asked
// is not dropped for falling behind.
TEST_F(PhoneScenario, ManyNewTurnoutsAtOnceGiveOneList) {
  running();
  auto p = phone("Pixel-7");
  std::string lines;
  for (int n = 1; n <= 1000; ++n) lines += "PTAT" + std::to_string(n) + "\n";
  p->raw(lines);
  arrived();
  passes(3);
  p->clear();
  tell(*p, "MT+S3<;>S3");  // still served: it hears the answer
  EXPECT_TRUE(p->has("MT+S3<;>"));
  p = phone("Moto");
  const std::vector<std::string>& heard = p->lines();
  const auto list = std::find_if(heard.begin(), heard.end(),
                                 [](const std::string& l) { return l.rfind("PTL]", 0) == 0; });
  ASSERT_NE(list, heard.end());
  EXPECT_NE(list->find("]\\[VT1000}|{Switch 1000}|{4"), std::string::npos);
}

// Names as phones give them, in UTF-8, shown in the letters the console has; a long
// address is refused as such.
TEST_F(PhoneScenario, NamesFoldedToAsciiAndLongAddressesRefused) {
  running();
  struct {
    const char* name;
    const char* shown;
  } cases[] = {
      {"J\u00f6rg\u2019s Pixel", "Phone Jorg's Pixel on throttle 1"},
      {"\u00c6sa Stra\u00dfe \U0001F682", "Phone AEsa Strasse  on throttle 1"},
      {"\xff\xfe"
       "Bad\x01",
       "Phone Bad on throttle 1"},
  };
  for (const auto& t : cases) {  // one after another: each gone before the next
    SCOPED_TRACE(t.shown);
    auto p = phone(t.name);
    tell(*p, "MT+S3<;>S3");
    EXPECT_TRUE(shows(t.shown)) << console();
    tell(*p, "MT+L3<;>L3");
    EXPECT_TRUE(p->has("HMLong address '3' not supported: vurida drives short addresses 1-127"));
    tell(*p, "MT+S200<;>S200");
    EXPECT_TRUE(p->has("HMAddress '200' not supported: addresses 1-127 work"));
  }
}

// A route script put into the folder while phones are connected is listed to them.
TEST_F(PhoneScenario, ARouteFileAddedLaterIsListed) {
  running();
  auto p = phone("Pixel-7");
  auto q = phone("Moto");
  EXPECT_TRUE(p->has("PRL"));
  std::ofstream("late.rot") << "s5+\n";
  advance(Phones::LOOKMS);
  passes(2);
  for (auto* ph : {p.get(), q.get()}) EXPECT_TRUE(ph->has("PRL]\\[late}|{late}|{4"));
  p->clear();
  advance(Phones::LOOKMS);
  passes(2);
  EXPECT_FALSE(p->has("PRL]\\[late}|{late}|{4"));  // once, not at every look
  tell(*p, "PRA2late", 4);
  EXPECT_TRUE(called("AH=21 AL=01 BX=0002 CL=01"));
}

// A bus walking its addresses sets a new switch every few milliseconds: a phone hears
// each as its line, in order, never the whole list again; the lines of a moment share
// a write, and what else the phone is told (a stop) is not held back behind them.
TEST_F(PhoneScenario, EverySwitchSetIsOneLineAndNewsSharesItsWrites) {
  running();
  auto p = phone("Pixel-7");
  tell(*p, "MT+S3<;>S3");
  auto watcher = phone("Moto");
  watcher->clear();
  const int before = watcher->reads();
  std::vector<std::string> expected;
  for (int n = 1; n <= 200; ++n) {
    tell(*p, "PTAC" + std::to_string(n), 1);
    expected.push_back("PTA2VT" + std::to_string(n));
    advance(10);
    watcher->lines();  // each write read on its own
  }
  tell(*p, "PTAT150");
  expected.push_back("PTA4VT150");
  advance(Phones::NEWSMS);
  passes(1);
  EXPECT_EQ(watcher->lines(), expected);
  // One write per NEWSMS of news at most, with the 10 ms between the switches above.
  EXPECT_LE(watcher->reads() - before, 2010 / Phones::NEWSMS + 2);
  p->clear();
  tell(*p, "PTAT151");  // news, held for company ...
  EXPECT_FALSE(p->has("PTA4VT151"));
  p->send("MTAS3<;>X");  // ... until a stop goes: at once, with the news before it
  arrived();
  platform::servewaiters();
  EXPECT_TRUE(called("AH=0C AL=02 BL=03"));
  EXPECT_EQ(p->lines(), (std::vector<std::string>{"PTA4VT151", "MTAS3<;>V-1"}));
}

// News held back ends the console's wait when it falls due, though nothing else comes.
TEST_F(PhoneScenario, NewsEndsAWaitWhenNothingElseComes) {
  running();
  auto p = phone("Pixel-7");
  tell(*p, "PTAT9");
  EXPECT_FALSE(p->has("PTA4VT9"));
  advance(Phones::NEWSMS + Phones::NEWSMS / 2);
  const auto start = std::chrono::steady_clock::now();
  platform::waitfor({}, 5000);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_TRUE(p->has("PTA4VT9"));
}

// A console locomotive that the phone took from the hand throttle it holds, and let go
// of while it keeps that throttle, is parked again: it does not follow the phone.
TEST_F(PhoneScenario, ALocomotiveLetGoOfOnTheHeldThrottleIsParkedAgain) {
  locos[5].active = 1;  // on hand throttle 1, unplugged
  running();
  auto p = phone("Pixel-7");
  tell(*p, "MT+S3<;>S3");
  tell(*p, "MT+S5<;>S5");
  tell(*p, "MT-S5<;>r", 3);
  tell(*p, "MTAS3<;>R1");
  tell(*p, "MTAS3<;>F10");
  tell(*p, "MTAS3<;>V90");
  EXPECT_EQ(locos[5].speed, 0);
  EXPECT_EQ(locos[5].dir, 0);
  EXPECT_EQ(locos[5].flags[4], 0);
  EXPECT_GT(locos[3].speed, 0);
  tell(*p, "MT-S3<;>r", 3);
  EXPECT_EQ(locos[5].throttle, 0);
  EXPECT_EQ(locos[5].dir, 0);
  EXPECT_EQ(locos[5].flags[4], 0);
}

// With every other hand throttle plugged in, a steal takes the other phone's throttle
// along; the locomotive still goes back to the keyboard throttle it came from.
TEST_F(PhoneScenario, AStealWithTheOtherPhonesThrottleKeepsWhereTheLocomotiveCameFrom) {
  for (int i = 1; i < NINPUTS; ++i) driver_.readings[i] = 100;
  locos[5].active = 1;
  locos[5].throttle = KEYBOARD;
  running();
  auto a = phone("A");
  tell(*a, "MTSS5<;>S5");
  EXPECT_EQ(locos[5].throttle, 0);
  auto b = phone("B");
  tell(*b, "MTSS5<;>S5");
  EXPECT_TRUE(a->has("MT-S5<;>"));
  EXPECT_EQ(locos[5].throttle, 0);
  EXPECT_TRUE(phones_.holds(0));
  tell(*b, "MT-S5<;>r", 3);
  EXPECT_EQ(locos[5].throttle, KEYBOARD);
}

// Nothing of a phone reaches the setup file: quitting with one phone's locomotive let go
// of and another's still held writes the same bytes as without phones.
TEST_F(PhoneScenario, TheSetupFileIsAsWithoutPhones) {
  locos[5].active = 1;  // on hand throttle 1, unplugged
  running();
  locos[5].speed = 13;  // set after the start, which begins with every train standing
  throttle[1].speed = 9;
  std::string why;
  ASSERT_TRUE(savesetup(program_ + ".CFG", why)) << why;
  const std::string without = setupbytes();
  ASSERT_EQ(without.size(), 1822u);
  auto p = phone("Pixel-7");
  tell(*p, "MT+S3<;>S3");
  tell(*p, "MTAS3<;>V80");
  tell(*p, "MTAS3<;>F10");
  EXPECT_EQ(locos[5].speed, 13);  // the console's own, parked: it does not follow the phone
  EXPECT_EQ(row(17).find(" 5"), std::string::npos) << row(17);
  tell(*p, "MT+S5<;>S5");
  tell(*p, "MT-S3<;>r", 3);
  tell(*p, "M1+S9<;>S9");
  tell(*p, "M1AS9<;>R0");
  tell(*p, "M1AS9<;>F13");
  type("x");
  keys_.type("y");
  EXPECT_FALSE(passes(1));
  quit();
  EXPECT_EQ(setupbytes(), without);
}

}  // namespace
}  // namespace withrottle
