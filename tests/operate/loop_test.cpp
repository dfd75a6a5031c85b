// The operate loop: start-up, the steps of a pass, the emergency hold and quit.
#include "operate/loop.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "platform/conio.h"
#include "platform/keyboard.h"
#include "state/setupfile.h"
#include "state/tables.h"
#include "support/scenario.h"

namespace {

using Loop = Scenario;

TEST_F(Loop, StartSwitchesTheTrackOnAndSetsUpTheKeyboardThrottle) {
  start();
  EXPECT_EQ(calls(), (std::vector<std::string>{"AH=00 AL=01 -> AX=0000"}));
  EXPECT_EQ(throttle[KEYBOARD].active, 1);
  EXPECT_EQ(throttle[KEYBOARD].type, TYPE_KEYBOARD);
  EXPECT_EQ(c.forceupdate, 1);
}

TEST_F(Loop, FirstPassPrintsThePromptBeforeAnyKey) {
  start();
  passes(1);
  EXPECT_NE(console().find("\n->\n"), std::string::npos) << console();
}

TEST_F(Loop, IdleClearAfterThirtyOneSecondsAndAgainThirtyOneLater) {
  start();
  passes(1);
  type("zz");  // unlisted keys: they only move the prompt on
  passes(3);
  std::string before = console();
  advance(30000);
  passes(1);
  EXPECT_EQ(console(), before);
  advance(1000);
  passes(1);  // the loop issues "c": cleared, banner only
  EXPECT_EQ(console().find("->"), std::string::npos) << console();
  passes(1);
  EXPECT_NE(console().find("->"), std::string::npos);
  advance(30000);
  passes(1);
  EXPECT_NE(console().find("->"), std::string::npos);
  advance(1000);
  passes(1);
  EXPECT_EQ(console().find("->"), std::string::npos);
}

// Locomotives 3 and 7 active: the refresh serves 3, two seconds later 7, then wraps
// to 0 (inactive: nothing) and serves 3 at the very next pass.
TEST_F(Loop, FunctionRefreshVisitsActiveLocomotivesInTurn) {
  start();
  c.refresh = 1;
  locos[3].active = 1;
  locos[3].throttle = 20;  // follows no throttle, so its flags stay as set
  locos[3].flags[0] = 1;
  locos[3].flags[2] = 2;  // a pulse is never refreshed
  locos[7].active = 1;
  locos[7].throttle = 20;
  locos[7].flags[4] = 1;
  passes(1);
  driver_.clear();
  advance(2000);
  passes(1);
  EXPECT_EQ(calls(), (std::vector<std::string>{"AH=1F AL=01 BL=03 CL=00 -> AX=0000"}));
  driver_.clear();
  passes(1);
  EXPECT_TRUE(calls().empty());
  advance(2000);
  passes(1);
  EXPECT_EQ(calls(), (std::vector<std::string>{"AH=1F AL=01 BL=07 CL=04 -> AX=0000"}));
  driver_.clear();
  advance(2000);
  passes(1);  // 8..127 inactive: wraps to 0, which is inactive too
  EXPECT_TRUE(calls().empty());
  passes(1);
  EXPECT_EQ(calls(), (std::vector<std::string>{"AH=1F AL=01 BL=03 CL=00 -> AX=0000"}));
}

TEST_F(Loop, HighlightExpiresWhenTheSecondsPassFunctimePlusFifteen) {
  start();
  passes(1);
  functhrottle = 2;
  functime = systime();
  advance(15000);
  passes(1);
  EXPECT_EQ(functhrottle, 2);
  advance(1000);
  passes(1);
  EXPECT_EQ(functhrottle, -1);
  EXPECT_EQ(functime, 0);
}

TEST_F(Loop, SpaceRaisesTheEmergencyInOnePassAndHoldsItInTheNext) {
  locos[5].active = 1;
  locos[5].throttle = 20;
  locos[5].speed = 10;
  start();
  passes(1);
  driver_.clear();
  type(" ");
  passes(1);
  EXPECT_EQ(c.emergency, 1);
  EXPECT_FALSE(called("AH=0C"));
  keys_.type("G");  // not HOME: dropped
  keys_.ext(platform::HOME);
  int64_t t0 = msecs();
  passes(1);
  // The panel shows the emergency; every locomotive got the stop code, then 3 s later
  // the track went off; HOME ended the hold.
  EXPECT_NE(row(17).find("*EMERGENCY* "), std::string::npos) << row(17);
  auto all = calls();
  ASSERT_GE(all.size(), 129u);
  EXPECT_EQ(all[0], "AH=0A AL=02 BL=00 -> AX=0000");  // the broadcast address
  EXPECT_TRUE(called("AH=0C AL=02 BL=05"));
  EXPECT_TRUE(called("AH=0C AL=02 BL=7F"));
  size_t off = 0;
  while (off < driver_.calls.size() && driver_.calls[off].in.ax != 0x0000) ++off;
  ASSERT_LT(off, driver_.calls.size());
  EXPECT_EQ(driver_.calls[off].at, t0 + 3000);
  EXPECT_EQ(driver_.calls[off + 1].in.ax, 0x0001);  // track on again after HOME
  EXPECT_EQ(c.emergency, 0);
  EXPECT_EQ(locos[0].active, 0);
  EXPECT_TRUE(keys_.empty());
  EXPECT_NE(console().find("Reset the EMERGENCY status by pressing the HOME key"),
            std::string::npos);
}

// Each emergency of a run, not only the first, reaches the station as its stop of
// everything: the stop code at the broadcast address, after its activation.
TEST_F(Loop, EveryEmergencyStopsTheBroadcastAddress) {
  start();
  passes(1);
  for (int n = 1; n <= 3; ++n) {
    driver_.clear();
    type(" ");
    passes(1);
    keys_.ext(platform::HOME);
    passes(2);
    const auto all = calls();
    const auto at = [&](const std::string& call) {
      return std::find_if(all.begin(), all.end(), [&](const std::string& s) {
               return s.starts_with(call);
             }) - all.begin();
    };
    ASSERT_LT(at("AH=0C AL=02 BL=00"), long(all.size())) << "emergency " << n;
    EXPECT_LT(at("AH=0A AL=02 BL=00"), at("AH=0C AL=02 BL=00")) << "emergency " << n;
    EXPECT_LT(at("AH=0C AL=02 BL=00"), at("AH=00 AL=00")) << "emergency " << n;
  }
}

TEST_F(Loop, OnlyHomeEndsTheHold) {
  start();
  passes(1);
  type(" ");
  passes(1);
  type("G");
  keys_.ext(platform::UP);                      // an extended key that is not HOME
  EXPECT_THROW(passes(1), std::runtime_error);  // still waiting when the keys ran out
  EXPECT_EQ(c.emergency, 1);
}

TEST_F(Loop, DriverEmergencyStartsTheStopAndIsNotAskedWhileItHolds) {
  start();
  passes(1);
  driver_.emergency = true;
  passes(1);
  EXPECT_EQ(c.emergency, 1);
  driver_.clear();
  c.emergency = 1;
  ch = -1;  // hold the emergency without the hold step, to watch the queries
  passes(1);
  for (const auto& call : driver_.calls) EXPECT_NE(call.in.ah(), 0xC9);
}

TEST_F(Loop, QuitReleasesTwiceSwitchesOffWritesThePortAndSaves) {
  locos[5].active = 1;
  locos[9].active = 1;
  start();
  std::vector<std::pair<uint16_t, uint8_t>> writes;
  lpt_.onwrite = [&](uint16_t port, uint8_t v) { writes.push_back({port, v}); };
  passes(1);
  driver_.clear();
  type("xy");
  EXPECT_FALSE(passes(1));
  quit();
  EXPECT_EQ(calls(), (std::vector<std::string>{"AH=0B BL=05 -> AX=0000", "AH=0B BL=09 -> AX=0000",
                                               "AH=0B BL=05 -> AX=0000", "AH=0B BL=09 -> AX=0000",
                                               "AH=00 AL=00 -> AX=0000"}));
  EXPECT_EQ(writes, (std::vector<std::pair<uint16_t, uint8_t>>{{0x378, 0}}));
  struct stat st;
  ASSERT_EQ(stat((program_ + ".CFG").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 1822);
}

// A run stopped from outside during an emergency saved it; the next start holds it
// again until HOME instead of leaving the console stopped without a way out.
TEST_F(Loop, AnEmergencySavedByAStopRequestHoldsAgainAtStart) {
  start();
  passes(1);
  type(" ");
  passes(1);
  quit();  // as after SIGTERM while the hold waited
  c.emergency = 0;
  locos[0].active = 0;
  start();
  EXPECT_EQ(c.emergency, 1);
  driver_.clear();
  keys_.ext(platform::HOME);
  passes(1);
  EXPECT_TRUE(called("AH=00 AL=00"));
  EXPECT_EQ(c.emergency, 0);
  EXPECT_EQ(locos[0].active, 0);
  EXPECT_NE(console().find("Reset the EMERGENCY status by pressing the HOME key"),
            std::string::npos);
}

// Ctrl-C (a key in a raw terminal) asks the quit question as x does.
TEST_F(Loop, CtrlCAsksTheQuitQuestion) {
  start();
  passes(1);
  type("\x03n");
  EXPECT_TRUE(passes(1));
  EXPECT_TRUE(shows("Do you really want to quit? (y/n)\nOK\n")) << console();
  type("\x03y");
  EXPECT_FALSE(passes(1));
}

TEST_F(Loop, QuitAnsweredNoGoesOn) {
  start();
  passes(1);
  type("xn");
  EXPECT_TRUE(passes(1));
  EXPECT_NE(console().find("Do you really want to quit? (y/n)\nOK\n"), std::string::npos)
      << console();
  EXPECT_TRUE(passes(1));
}

TEST_F(Loop, QuitSavesTheTablesThatTheNextStartLoads) {
  locos[5].active = 1;
  locos[5].throttle = 20;
  start();
  type("xy");
  passes(1);
  quit();
  locos[5] = trinfo();
  start();
  EXPECT_TRUE(locos[5].active);
  EXPECT_EQ(locos[5].throttle, 20);
}

std::string filebytes(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The last run quit with locomotive 5 running on the keyboard throttle and the others
// left on the emergency code of a stop. The next start sends no speed at all: every
// locomotive stands, its direction and functions kept, and the file is not touched.
TEST_F(Loop, AStartSetsNoTrainMoving) {
  for (trinfo& l : locos) l.speed = 2;
  locos[5].active = 1;
  locos[5].throttle = KEYBOARD;
  locos[5].speed = 20;
  locos[5].dir = 1;
  locos[5].flags[4] = 1;
  throttle[KEYBOARD].speed = throttle[KEYBOARD].lspeed = 20;
  throttle[KEYBOARD].dir = 1;
  throttle[KEYBOARD].flags[4] = 1;
  throttle[2].speed = throttle[2].lspeed = 12;
  std::string why;
  ASSERT_TRUE(savesetup(program_ + ".CFG", why)) << why;
  const std::string saved = filebytes(program_ + ".CFG");
  start();
  passes(3);
  for (const std::string& call : calls())  // the light re-sends the speed: standing
    if (call.starts_with("AH=0C")) {
      EXPECT_TRUE(call.starts_with("AH=0C AL=00")) << call;
    }
  EXPECT_TRUE(called("AH=0A AL=02 BL=05"));
  EXPECT_TRUE(called("AH=1F AL=01 BL=05 CL=04"));
  EXPECT_EQ(locos[5].dir, -1);
  EXPECT_EQ(throttle[KEYBOARD].speed, 0);
  EXPECT_EQ(throttle[2].speed, 0);
  EXPECT_EQ(filebytes(program_ + ".CFG"), saved);
}

}  // namespace
