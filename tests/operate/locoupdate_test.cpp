// The loco update engine: what reaches the driver when the locomotive table changes.
#include "operate/locoupdate.h"

#include "operate/console.h"
#include "state/tables.h"
#include "support/scenario.h"

namespace {

using Update = Scenario;
using Lines = std::vector<std::string>;

TEST_F(Update, DefaultsSendNothing) {
  updatelocos();
  EXPECT_TRUE(calls().empty());
}

TEST_F(Update, ActivationRegistersThenSendsWhatDiffers) {
  consolewindow();
  c.quiet = 0;
  locos[5].active = 1;
  locos[5].throttle = 20;
  locos[5].speed = 10;
  updatelocos();
  EXPECT_EQ(calls(), (Lines{"AH=0A AL=02 BL=05 -> AX=0000", "AH=0D AL=00 BL=05 -> AX=0000",
                            "AH=0C AL=0A BL=05 -> AX=0000"}));
  EXPECT_NE(console().find("Activate loco 5 mode 2"), std::string::npos) << console();
  EXPECT_NE(console().find("Set speed loco 5 to 10 : 0"), std::string::npos);
  driver_.clear();
  updatelocos();
  EXPECT_TRUE(calls().empty());
  locos[5].active = 0;
  updatelocos();
  EXPECT_EQ(calls(), (Lines{"AH=0B BL=05 -> AX=0000"}));
}

TEST_F(Update, QuietSendsTheSameAndPrintsNothing) {
  locos[5].active = 1;
  locos[5].throttle = 20;
  updatelocos();
  EXPECT_EQ(calls().size(), 2u);
  EXPECT_EQ(console().find("Activate"), std::string::npos);
}

struct Code {
  int spmode, speed, light, sent;
};

TEST(SpeedCode, FourteenStepsCarryTheLightInBitZero) {
  const Code cases[] = {{1, 13, 1, 13}, {1, 13, 0, 12}, {1, 31, 0, 30}, {1, 4, 1, 5},
                        {2, 13, 1, 13}, {2, 13, 0, 13}, {2, 31, 0, 31}, {7, 13, 1, 13}};
  for (const Code& k : cases)
    EXPECT_EQ(speedcode(k.spmode, k.speed, k.light), k.sent)
        << k.spmode << " " << k.speed << " " << k.light;
}

TEST_F(Update, LightOnResendsTheSpeedThenTheFunction) {
  locos[2].throttle = 20;
  locos[2].speed = 13;
  updatelocos();
  driver_.clear();
  locos[2].flags[4] = 1;
  updatelocos();
  EXPECT_EQ(calls(), (Lines{"AH=0C AL=0D BL=02 -> AX=0000", "AH=1F AL=01 BL=02 CL=04 -> AX=0000"}));
}

TEST_F(Update, FollowsItsThrottleWithInversion) {
  throttle[3].active = 1;
  throttle[3].speed = 20;
  throttle[3].dir = 1;
  throttle[3].flags[1] = 1;
  locos[6].active = 1;
  locos[6].throttle = 3;
  locos[6].inv = 1;
  locos[8].active = 1;
  locos[8].throttle = 3;
  locos[9].active = 1;
  locos[9].throttle = 9;  // outside 0-8: follows nothing
  updatelocos();
  EXPECT_EQ(locos[6].speed, 20);
  EXPECT_EQ(locos[6].dir, 0);
  EXPECT_EQ(locos[8].dir, -1);
  EXPECT_EQ(locos[8].flags[1], 1);
  EXPECT_EQ(locos[9].speed, 0);
  EXPECT_TRUE(called("AH=0D AL=FF BL=08"));
}

TEST_F(Update, EmergencyStopsEveryAddressOnce) {
  c.emergency = 1;
  updatelocos();
  auto all = calls();
  ASSERT_EQ(all.size(), 128u);
  EXPECT_EQ(all[0], "AH=0C AL=02 BL=00 -> AX=0000");
  driver_.clear();
  updatelocos();
  EXPECT_TRUE(calls().empty());
}

TEST_F(Update, PulseIsSentOffThenOn) {
  locos[4].throttle = 20;
  locos[4].flags[1] = 2;
  updatelocos();
  EXPECT_EQ(calls(),
            (Lines{"AH=1F AL=00 BL=04 CL=01 -> AX=0000", "AH=1F AL=01 BL=04 CL=01 -> AX=0000"}));
}

// Triggers: dir 1 fires only while rising, dir 0 also on a light change at that speed,
// a function index outside 0-4 never fires.
TEST_F(Update, TriggersFireByDirection) {
  sfx[0] = {3, 13, 1, 1};
  sfx[1] = {3, 10, 0, 4};
  sfx[2] = {3, 10, 0, 9};
  sfx[3] = {300, 10, 0, 0};
  numfx = 4;
  locos[3].throttle = 20;
  locos[3].speed = 13;
  updatelocos();
  EXPECT_EQ(locos[3].flags[1], 2);  // rose onto 13
  locos[3].flags[1] = 0;
  locos[3].speed = 20;
  updatelocos();
  locos[3].speed = 13;
  updatelocos();
  EXPECT_EQ(locos[3].flags[1], 0);  // fell onto 13: no pulse
  locos[3].speed = 10;
  updatelocos();
  EXPECT_EQ(locos[3].flags[4], 2);
  locos[3].flags[4] = 0;
  updatelocos();  // only the light changed, speed still 10: fires again
  EXPECT_EQ(locos[3].flags[4], 2);
}

TEST_F(Update, ActivateSendsActiveLocomotivesInFullAndDeactivateReleasesThem) {
  locos[1].active = 1;
  locos[1].spmode = 1;
  locos[1].speed = 13;
  locos[1].flags[4] = 1;
  locos[1].flags[0] = 2;
  activate();
  EXPECT_EQ(calls(),
            (Lines{"AH=0A AL=02 BL=01 -> AX=0000", "AH=0D AL=00 BL=01 -> AX=0000",
                   "AH=0C AL=0D BL=01 -> AX=0000", "AH=1F AL=02 BL=01 CL=00 -> AX=0000",
                   "AH=1F AL=00 BL=01 CL=01 -> AX=0000", "AH=1F AL=00 BL=01 CL=02 -> AX=0000",
                   "AH=1F AL=00 BL=01 CL=03 -> AX=0000", "AH=1F AL=01 BL=01 CL=04 -> AX=0000"}));
  driver_.clear();
  deactivate();
  EXPECT_EQ(calls(), (Lines{"AH=0B BL=01 -> AX=0000"}));
  EXPECT_TRUE(locos[1].active);
}

// Another throttle of the station moved a locomotive that the keyboard throttle drives:
// the table and the throttle show it, nothing goes back; the next key takes it over.
TEST_F(Update, FollowsWhatTheStationRuns) {
  throttle[KEYBOARD].active = 1;
  throttle[KEYBOARD].type = TYPE_KEYBOARD;
  throttle[KEYBOARD].speed = 10;
  locos[3].active = 1;
  locos[3].throttle = KEYBOARD;
  updatelocos();
  driver_.clear();
  followstation(3, 17, true, 0x10);
  updatelocos();
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(throttle[KEYBOARD].speed, 17);
  EXPECT_EQ(locos[3].speed, 17);
  EXPECT_EQ(locos[3].flags[4], 1);
  followstation(4, 17, true, 0);  // not under control: nothing
  EXPECT_EQ(locos[4].speed, 0);
  throttle[KEYBOARD].speed = 18;
  updatelocos();
  EXPECT_EQ(calls(), (Lines{"AH=0C AL=12 BL=03 -> AX=0000"}));
}

}  // namespace
