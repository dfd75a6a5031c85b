// The command step: bus command codes, the key table, the extended keys and the
// accessory, switch and on-the-main dialogs with their refusals.
#include "operate/commands.h"

#include "operate/loop.h"
#include "operate/switches.h"
#include "platform/conio.h"
#include "platform/keyboard.h"
#include "state/tables.h"
#include "support/scenario.h"

namespace {

// Four switches share a decoder address and each has two outputs: adr is (n - 1) / 4 + 1, id is (n
// - 1) % 4 * 2 + d. Switch 7 closed (d = 1) gives 6 / 4 + 1 = 2 and 2 * 2 + 1 = 5. The table pins
// both directions, since a round trip alone would also pass with two functions that are wrong in
// the same way.
TEST(SwitchMapping, SwitchNumbersBecomeDecoderOutputsAndBack) {
  struct Case {
    int n, d;
    accessory a;
  } cases[] = {{1, 1, {1, 1}},
               {1, 0, {1, 0}},
               {4, 0, {1, 6}},
               {7, 1, {2, 5}},
               {16, 0, {4, 6}},
               {1024, 1, {256, 7}},
               {MAXSWITCH, 1, {MAXACCADDRESS, 7}}};
  for (const Case& c : cases) {
    EXPECT_EQ(switchaccessory(c.n, c.d), c.a) << c.n;
    EXPECT_EQ(accessoryswitch(c.a.adr, c.a.id), (switchpos{c.n, c.d})) << c.n;
  }
  // The round trip over the whole range finds two switches that land on one output. ASSERT stops
  // at the first bad one rather than print thousands.
  for (int n = 1; n <= MAXSWITCH; ++n)
    for (int d = 0; d < 2; ++d) {
      const accessory a = switchaccessory(n, d);
      ASSERT_EQ(accessoryswitch(a.adr, a.id), (switchpos{n, d}));
    }
  EXPECT_FALSE(validswitch(0));
  EXPECT_FALSE(validswitch(MAXSWITCH + 1));
}

// Each pair is the code before and after one key press. Up from 0 lands on 4 and down from 4 on 0,
// so the keys pass over codes 1 to 3; 31 and 0 hold at the ends. Code 2, which an emergency sends,
// has its own row: up leads to 0, not to 3.
TEST(KeyboardSpeed, ArrowKeysStepTheSpeedCode) {
  const int up[][2] = {{0, 4}, {2, 0}, {4, 5}, {30, 31}, {31, 31}};
  const int down[][2] = {{0, 0}, {4, 0}, {5, 4}, {31, 30}, {2, 1}};
  for (const auto& c : up) EXPECT_EQ(speedup(c[0]), c[1]) << c[0];
  for (const auto& c : down) EXPECT_EQ(speeddown(c[0]), c[1]) << c[0];
}

class Commands : public Scenario {
 protected:
  void SetUp() override {
    Scenario::SetUp();
    running();
  }
  // Types a command key and an entry line, runs the pass that takes them.
  void dialog(const std::string& key, const std::string& line) {
    // The whole line is queued before the pass starts, because the dialog reads it to the Enter
    // within that one pass.
    type(key + line + "\r");
    passes(1);
  }
};

struct BusCase {
  int code, quiet;
  const char* message;  // "" for none
  const char* call;
};

// The low bit of a code is closed or thrown, the bits above it are the switch number less one, and
// 0x1000 tells activated from deactivated. 0x301E: 0x1E >> 1 = 15, so switch 16, low bit 0,
// thrown, activated (AL=01). Quiet shortens the message of an activation and drops that of a
// deactivation, but the driver call stays the same.
TEST_F(Commands, BusCodesSwitchAndTellInBothQuietStates) {
  const BusCase cases[] = {
      {0x2001, 0, "switch 1 closed deactivated", "AH=21 AL=00 BX=0001 CL=01 -> AX=0000"},
      {0x2001, 1, "", "AH=21 AL=00 BX=0001 CL=01 -> AX=0000"},
      {0x301E, 1, "Switch #16 thrown", "AH=21 AL=01 BX=0004 CL=06 -> AX=0000"},
      {0x301E, 0, "switch 16 thrown activated", "AH=21 AL=01 BX=0004 CL=06 -> AX=0000"},
      {0x37FF, 0, "switch 1024 closed activated", "AH=21 AL=01 BX=0100 CL=07 -> AX=0000"},
  };
  for (const BusCase& b : cases) {
    // Console and driver log are emptied for each case, or a message or call of the case before
    // could satisfy this one.
    clearconsole();
    driver_.clear();
    c.quiet = static_cast<int16_t>(b.quiet);
    std::string before = console();
    buscommand(b.code);
    EXPECT_EQ(calls(), std::vector<std::string>{b.call}) << std::hex << b.code;
    // An empty text would be found in any console, so silence is checked by comparing the whole
    // console with what it was before.
    if (*b.message)
      EXPECT_TRUE(shows(b.message)) << console();
    else
      EXPECT_EQ(console(), before);
  }
  driver_.clear();
  // Code 0 must not be taken for switch 1 thrown: nothing may reach the driver.
  buscommand(0);
  EXPECT_TRUE(calls().empty());
}

TEST_F(Commands, BusCodeAndKeyboardSwitchReachTheSameOutput) {
  // Gives 0x300D. Both ways must end at decoder address 2, output 5, activated, so the two
  // recorded calls are compared with each other and not with a fixed text.
  buscommand(0x3000 | ((7 - 1) << 1) | 1);  // switch 7 closed, activated
  dialog("w", "7+");
  auto all = calls();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], all[1]);
}

struct EntryCase {
  const char* key;
  const char* line;
  // Matched as a part of the console, so a bare "OK" is enough where another case already checks
  // the whole prompt.
  const char* answer;  // the console's answer to the entry
  const char* call;    // "" for none
};

// WithParamInterface and not TestWithParam: Commands already brings the gtest base class, and a
// second one would make it ambiguous.
class Entries : public Commands, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(Entries, AnswerAndDriverCall) {
  const EntryCase& e = GetParam();
  dialog(e.key, e.line);
  EXPECT_TRUE(shows(e.answer)) << console();
  // A refused entry must leave the driver untouched as well as print its answer. calls()[0] is
  // evaluated only when the expectation fails, that is, when there is a call to show.
  if (*e.call)
    EXPECT_EQ(calls(), std::vector<std::string>{e.call});
  else
    EXPECT_TRUE(calls().empty()) << calls()[0];
}

// Both ends of the range are tried from each side: 2044 is accepted as address 511 (01FF), 2045
// and 0 are refused. The sign must follow the number directly: "7 +" has a blank in its place and
// gets the sign message, "7" has nothing there and is a bad command. A number too long for an int
// must be refused, not wrapped into the range.
INSTANTIATE_TEST_SUITE_P(
    Switch, Entries,
    ::testing::Values(EntryCase{"w", "7+", "Switch\n<address><+|-> :7+\nOK",
                                "AH=21 AL=01 BX=0002 CL=05 -> AX=0000"},
                      EntryCase{"w", "4-", "OK", "AH=21 AL=01 BX=0001 CL=06 -> AX=0000"},
                      EntryCase{"w", "2044+", "OK", "AH=21 AL=01 BX=01FF CL=07 -> AX=0000"},
                      EntryCase{"w", "7 +", "Only +/- allowed", ""},
                      EntryCase{"w", "7", "Bad command", ""}, EntryCase{"w", "", "Bad command", ""},
                      EntryCase{"w", "0+", "Bad command", ""},
                      EntryCase{"w", "-3+", "Bad command", ""},
                      EntryCase{"w", "2045+", "Bad command", ""},
                      EntryCase{"w", "99999999999+", "Bad command", ""}));

// Here the address and output go to the driver as typed, with the sign as AL, so address 0 is
// accepted although there is no switch 0. The limits are 0 to 511 and 0 to 7.
INSTANTIATE_TEST_SUITE_P(
    Accessory, Entries,
    ::testing::Values(
        EntryCase{"a", "12 3-", "Accessory function switch\n<address> <id><+|-> :12 3-\nOK",
                  "AH=21 AL=00 BX=000C CL=03 -> AX=0000"},
        EntryCase{"a", "0 7+", "OK", "AH=21 AL=01 BX=0000 CL=07 -> AX=0000"},
        EntryCase{"a", "511 0+", "OK", "AH=21 AL=01 BX=01FF CL=00 -> AX=0000"},
        EntryCase{"a", "12 3", "Bad command", ""}, EntryCase{"a", "12 3*", "Only +/- allowed", ""},
        EntryCase{"a", "512 0+", "Bad command", ""}, EntryCase{"a", "-1 0+", "Bad command", ""},
        EntryCase{"a", "3 8+", "Bad command", ""}, EntryCase{"a", "3 -1+", "Bad command", ""}));

// CVs are typed from 1 but sent from 0: CV 1 goes out as BX=0000 and CV 1024 as 03FF. AL carries
// the value and CL the locomotive. Each of the three numbers is tried just outside both of its
// limits.
INSTANTIATE_TEST_SUITE_P(
    OnTheMain, Entries,
    ::testing::Values(
        EntryCase{"o", "3 1 5", "On the main write\n<loco> <CV> <value> :3 1 5\nWritten",
                  "AH=3C AL=05 BX=0000 CL=03 -> AX=0000"},
        EntryCase{"o", "0 1024 255", "Written", "AH=3C AL=FF BX=03FF CL=00 -> AX=0000"},
        EntryCase{"o", "3 1", "Bad command", ""}, EntryCase{"o", "128 1 5", "Bad command", ""},
        EntryCase{"o", "-1 1 5", "Bad command", ""}, EntryCase{"o", "3 0 5", "Bad command", ""},
        EntryCase{"o", "3 1025 5", "Bad command", ""}, EntryCase{"o", "3 1 256", "Bad command", ""},
        EntryCase{"o", "3 1 -1", "Bad command", ""}));

// A pass takes one key. The first 3 selects the row of throttle 3 (index 2) at function 0 and the
// second moves to 1. Five more go 2, 3, 4, 0, 1, so the position wraps after the fifth function. A
// digit of another throttle starts again at 0.
TEST_F(Commands, DigitsSelectAFunctionRowAndWalkAlongIt) {
  type("33");
  passes(2);
  EXPECT_EQ(functhrottle, 2);
  EXPECT_EQ(funcpos, 1);
  EXPECT_EQ(functime, systime());
  EXPECT_EQ(c.forceupdate, 1);
  type("33333");
  passes(5);
  EXPECT_EQ(funcpos, 1);
  type("9");
  passes(1);
  EXPECT_EQ(functhrottle, KEYBOARD);
  EXPECT_EQ(funcpos, 0);
}

TEST_F(Commands, EnterAndFunctionKeysToggleTheHighlightedRow) {
  // With no row selected yet, Enter has nothing to toggle, so every flag of every throttle must
  // still be 0.
  type("\r");
  passes(1);
  for (int t = 0; t < NTHROTTLES; ++t)
    for (int f = 0; f < 5; ++f) ASSERT_EQ(throttle[t].flags[f], 0);
  type("99\r");
  passes(3);
  EXPECT_EQ(throttle[KEYBOARD].flags[1], 1);
  // A function key names its function directly, whatever the position: F5 sets flag 4, and F2
  // clears flag 1, which Enter has just set.
  ext(platform::F5);
  ext(platform::F2);
  passes(2);
  EXPECT_EQ(throttle[KEYBOARD].flags[4], 1);
  EXPECT_EQ(throttle[KEYBOARD].flags[1], 0);
  // The clock is moved on first, so functime can equal the present time only if F1 renewed it.
  advance(5000);
  ext(platform::F1);
  passes(1);
  EXPECT_EQ(functime, systime());
}

TEST_F(Commands, ArrowKeysDriveTheKeyboardThrottleAndTellWhenNotQuiet) {
  c.quiet = 0;
  ext(platform::UP);
  passes(1);
  EXPECT_EQ(throttle[KEYBOARD].speed, 4);
  EXPECT_TRUE(shows("Speed is : 4")) << console();
  c.quiet = 1;
  clearconsole();
  // From 4 the three keys give 5, 4 and 0; the last step passes over 3 to 1.
  ext(platform::UP);
  ext(platform::DOWN);
  ext(platform::DOWN);
  passes(3);
  EXPECT_EQ(throttle[KEYBOARD].speed, 0);
  EXPECT_FALSE(shows("Speed is"));
}

TEST_F(Commands, UnknownExtendedKeyIsNamed) {
  ext(platform::PGUP);
  passes(1);
  EXPECT_TRUE(shows("Unknown char: 0-73")) << console();
}

TEST_F(Commands, QuitAnsweredWithAnExtendedKeyTakesItWhole) {
  type("x");
  ext(platform::F1);
  passes(1);
  EXPECT_EQ(ch, -1);
  EXPECT_TRUE(keys_.empty());  // its second code is no key of the next pass
  EXPECT_TRUE(shows("Do you really want to quit? (y/n)\nOK")) << console();
}

TEST_F(Commands, DirectionAndRefreshKeys) {
  type("d");
  passes(1);
  EXPECT_TRUE(throttle[KEYBOARD].dir);
  type("f");
  passes(1);
  EXPECT_EQ(c.refresh, 1);
  type("fD");  // upper case is no command
  passes(2);
  EXPECT_EQ(c.refresh, 0);
  EXPECT_TRUE(throttle[KEYBOARD].dir);
}

TEST_F(Commands, BangSwitchesTheTrackOffForFiveSeconds) {
  type("!");
  passes(1);
  ASSERT_EQ(calls(),
            (std::vector<std::string>{"AH=00 AL=00 -> AX=0000", "AH=00 AL=01 -> AX=0000"}));
  // calls() compares registers only, so the times are collected separately to measure how long the
  // track was off.
  std::vector<int64_t> at;
  for (const auto& call : driver_.calls)
    if (call.in.ah() == 0x00) at.push_back(call.at);
  EXPECT_EQ(at[1] - at[0], 5000);
}

TEST_F(Commands, HashSwitchesMonochromeAndDrawsTheScreenAgain) {
  type("#");
  passes(1);
  EXPECT_EQ(c.mono, 1);
  EXPECT_EQ(screen_.mode(), MONO);
  EXPECT_EQ(attr(1, 1), 0x70);  // the title bar drawn again, in reverse video
  EXPECT_EQ(row(1).substr(0, 17), " VURIDA v 1.33 CI");
  EXPECT_EQ(c.forceupdate, 1);
  type("#");
  passes(1);
  EXPECT_EQ(c.mono, 0);
  EXPECT_EQ(screen_.mode(), C80);
  EXPECT_EQ(attr(1, 1), 0x1E);
}

// Locomotive 5 sits on throttle 20, which no throttle row has, so nothing but the service command
// changes it. The pass before the clear registers it, which gives the command something to
// release.
TEST_F(Commands, ServiceModeIsBracketedByTrackSwitchesAndTheScreenComesBack) {
  locos[5].active = 1;
  locos[5].throttle = 20;
  passes(1);
  driver_.clear();
  type("s");
  // The hook removes itself after the first call, so later waits do not queue more keys for
  // operate mode.
  keys_.onidle = [&] {
    type("x");
    keys_.onidle = nullptr;
  };  // leaves service mode, if it waits
  passes(1);
  std::vector<std::string> modes;
  std::vector<int64_t> at;
  for (const auto& call : driver_.calls) {
    const uint8_t ah = call.in.ah();
    if (ah == 0x00) {
      modes.push_back("mode " + std::to_string(call.in.al()));
      at.push_back(call.at);
    }
    if (ah == 0x0A || ah == 0x0B)
      modes.push_back((ah == 0x0A ? "activate " : "release ") + std::to_string(call.in.bl()));
  }
  // The locomotive is released before the track goes off and registered again only once mode 1 is
  // back. Each change between operating and service mode goes through mode 0.
  EXPECT_EQ(modes, (std::vector<std::string>{"release 5", "mode 0", "mode 2", "mode 0", "mode 1",
                                             "activate 5"}));
  ASSERT_EQ(at.size(), 4u);
  // at holds the mode calls only: 0 and 1 are the way into service mode, 2 and 3 the way out.
  EXPECT_EQ(at[1] - at[0], 1500);
  EXPECT_GE(at[3] - at[2], 1500);
  EXPECT_EQ(row(1).substr(29, 12), "Operate Mode");
  EXPECT_EQ(c.forceupdate, 1);
}

}  // namespace
