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

// Hand throttle 1 (type A, reading r gives speed code r / 10 + 3, button up: reverse)
// drives locomotive 3 at speed code 10 when another throttle of the station moves it.
class Follow : public Scenario {
 public:
  void SetUp() override {
    Scenario::SetUp();
    running();
    throttle[0].max = 290;
    locos[3].active = 1;
    locos[3].throttle = 0;
    lever(70);
    driver_.clear();
  }
  void lever(int r) {
    driver_.readings[0] = static_cast<int16_t>(r);
    passes(3);  // a new speed counts at the second reading, goes out at the next pass
  }
  void button(bool down) {
    driver_.buttons = down ? 1 : 0;
    passes(2);
  }
  void functionkey() {
    type("1");
    ext(platform::F1);
    passes(3);
  }
  std::string panel() const { return row(17); }
};

struct Part {
  const char* what;
  int code, functions;
  bool forward;
  const char* shown;       // the panel row while the station's state holds
  void (*moves)(Follow&);  // the throttle changes that part
  Lines sent;              // what the locomotive then takes from the throttle
};

// An emergency stops it whatever the station ran; after HOME it stands until the lever
// moves, rather than take up the station's speed or the lever's.
TEST_F(Follow, AnEmergencyStopsItAndItStandsAfterwardsUntilTheLeverMoves) {
  followstation(3, 20, false, 0);
  passes(1);
  type(" ");
  passes(1);
  ext(platform::HOME);
  passes(3);
  EXPECT_TRUE(called("AH=0C AL=02 BL=03"));
  EXPECT_FALSE(called("AH=0C AL=14 BL=03"));
  EXPECT_FALSE(called("AH=0C AL=0A BL=03"));
  EXPECT_EQ(locos[3].speed, 0);
  EXPECT_EQ(panel(), " 1 A   0 REVERSE OFF OFF OFF OFF OFF  3");
  driver_.clear();
  lever(80);
  EXPECT_EQ(calls(), (Lines{"AH=0C AL=0B BL=03 -> AX=0000"}));
}

// Plugged in again at the same reading (a flaky connector), the throttle has not moved.
TEST_F(Follow, AThrottlePluggedInAgainLeavesWhatTheStationRuns) {
  driver_.readings[0] = 256;
  passes(2);
  followstation(3, 20, false, 0);
  lever(70);
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(panel(), " 1 A  17 REVERSE OFF OFF OFF OFF OFF  3");
}

// A locomotive handed back to its lever stands until the lever moves; its direction
// and functions follow the throttle meanwhile.
TEST_F(Follow, AHandedBackLocomotiveStandsUntilTheLeverMoves) {
  standstill(3);
  passes(2);
  EXPECT_EQ(calls(), (Lines{"AH=0C AL=00 BL=03 -> AX=0000"}));
  driver_.clear();
  button(true);
  EXPECT_EQ(calls(), (Lines{"AH=0D AL=FF BL=03 -> AX=0000"}));
  driver_.clear();
  lever(80);
  EXPECT_EQ(calls(), (Lines{"AH=0C AL=0B BL=03 -> AX=0000"}));
}

// The keyboard throttle takes what the station runs of one of its locomotives, so that
// its keys go on from there; the other one it drives keeps its own speed rather than
// follow another throttle's change, until a key.
TEST_F(Update, KeyboardTakesTheStationsSpeedItsOtherLocomotiveKeepsItsOwn) {
  running();
  throttle[KEYBOARD].speed = 10;
  for (int i : {3, 4}) {
    locos[i].active = 1;
    locos[i].throttle = KEYBOARD;
  }
  passes(1);
  driver_.clear();
  followstation(3, 20, false, 0);
  passes(2);
  EXPECT_TRUE(calls().empty()) << calls()[0];
  EXPECT_EQ(throttle[KEYBOARD].speed, 20);
  EXPECT_EQ(locos[4].speed, 10);
  ext(platform::UP);
  passes(2);
  EXPECT_EQ(calls(), (Lines{"AH=0C AL=15 BL=03 -> AX=0000", "AH=0C AL=15 BL=04 -> AX=0000"}));
}

class FollowPart : public Follow, public ::testing::WithParamInterface<Part> {};

// Each part the station changed holds until the same part of the throttle changes: the
// lever, the direction button, a function key. A binary part that the throttle changes
// once agrees with the station; the next change goes out.
TEST_P(FollowPart, HoldsWhatTheStationRunsUntilItsThrottleChanges) {
  const Part& p = GetParam();
  followstation(3, p.code, p.forward, p.functions);
  passes(3);
  EXPECT_TRUE(calls().empty()) << calls()[0];
  EXPECT_EQ(panel(), p.shown);
  EXPECT_EQ(locos[3].speed, p.code);
  EXPECT_EQ(locos[3].dir, p.forward ? -1 : 0);
  EXPECT_EQ(locos[3].flags[0], p.functions & 1);
  p.moves(*this);
  EXPECT_EQ(calls(), p.sent);
  driver_.clear();
  passes(3);
  EXPECT_TRUE(calls().empty());
}

// Neither the direction nor a function takes the speed back; the lever does.
void levermoves(Follow& f) {
  f.button(false);
  f.functionkey();
  f.functionkey();
  f.lever(80);
}

void buttonmoves(Follow& f) {
  f.lever(80);
  f.button(true);
  f.button(false);
}

void functionmoves(Follow& f) {
  f.functionkey();
  f.functionkey();
}

const Part parts[] = {
    {"speed",
     20,
     0,
     false,
     " 1 A  17 REVERSE OFF OFF OFF OFF OFF  3",
     levermoves,
     {"AH=1F AL=01 BL=03 CL=00 -> AX=0000", "AH=1F AL=00 BL=03 CL=00 -> AX=0000",
      "AH=0C AL=0B BL=03 -> AX=0000"}},
    {"direction",
     10,
     0,
     true,
     " 1 A   7 FORWARD OFF OFF OFF OFF OFF  3",
     buttonmoves,
     {"AH=0C AL=0B BL=03 -> AX=0000", "AH=0D AL=00 BL=03 -> AX=0000"}},
    {"function",
     10,
     0x11,
     false,
     " 1 A   7 REVERSE  ON OFF OFF OFF  ON  3",
     functionmoves,
     {"AH=1F AL=00 BL=03 CL=00 -> AX=0000"}},
};

INSTANTIATE_TEST_SUITE_P(Parts, FollowPart, ::testing::ValuesIn(parts),
                         [](const ::testing::TestParamInfo<Part>& info) {
                           return std::string(info.param.what);
                         });

}  // namespace
