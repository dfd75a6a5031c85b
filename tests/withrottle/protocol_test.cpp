// The line parser and the speed mapping between phones and speed codes.
#include "withrottle/protocol.h"

#include <gtest/gtest.h>

#include <climits>

#include "withrottle/phones.h"

namespace withrottle {
namespace {

// One line from a phone with the fields parseline must give for it. In rows of kind ignored only
// the kind is compared, so their other values are not checked.
struct LineCase {
  const char* line;
  Command::Kind kind;
  // The character after the M, or 0 for lines of other kinds.
  char key;
  const char* target;
  const char* arg;
  // Holds the character itself: PPA0 gives '0', which differs from the 0 of commands without an
  // operation.
  char op;
};

TEST(Protocol, LinesOfPhones) {
  // MT+S3<;>S3 splits into key T, the plus that acquires, target S3 before the separator and
  // argument S3 after it. In PTAT7 the T is the operation, so the argument is just 7, whereas
  // PTA2T5 keeps T5; parseturnout accepts both forms.
  const LineCase cases[] = {
      {"HU5a3c9f", Command::deviceid, 0, "", "5a3c9f", 0},
      {"NPixel-7", Command::name, 0, "", "Pixel-7", 0},
      {"*", Command::heartbeat, 0, "", "", 0},
      {"*+", Command::heartbeaton, 0, "", "", 0},
      {"*-", Command::heartbeatoff, 0, "", "", 0},
      {"Q", Command::quit, 0, "", "", 0},
      {"MT+S3<;>S3", Command::acquire, 'T', "S3", "S3", 0},
      {"M0+L4014<;>EBig Boy", Command::acquire, '0', "L4014", "EBig Boy", 0},
      {"MTSS3<;>S3", Command::steal, 'T', "S3", "S3", 0},
      {"MT-S3<;>r", Command::release, 'T', "S3", "r", 0},
      {"M1-*<;>d", Command::release, '1', "*", "d", 0},
      {"MTAS3<;>V20", Command::action, 'T', "S3", "V20", 0},
      {"MTA*<;>X", Command::action, 'T', "*", "X", 0},
      {"PPA0", Command::power, 0, "", "", '0'},
      {"PPA1", Command::power, 0, "", "", '1'},
      {"PTA2T5", Command::turnout, 0, "", "T5", '2'},
      {"PTAT7", Command::turnout, 0, "", "7", 'T'},
      {"PTACT12", Command::turnout, 0, "", "T12", 'C'},
      {"PRA2yard", Command::route, 0, "", "yard", 0},
      // Not understood: ignored, as the protocol says.
      {"", Command::ignored, 0, "", "", 0},
      {"PPA2", Command::ignored, 0, "", "", 0},
      {"PTAX5", Command::ignored, 0, "", "", 0},
      {"PTA2", Command::ignored, 0, "", "", 0},
      {"PRA4yard", Command::ignored, 0, "", "", 0},
      {"MT+S3", Command::ignored, 0, "", "", 0},
      {"MTQS3<;>x", Command::ignored, 'T', "S3", "x", 0},
      {"M<;>", Command::ignored, 0, "", "", 0},
      {"**", Command::ignored, 0, "", "", 0},
      {"Quit", Command::ignored, 0, "", "", 0},
      {"\x01\xff\x80garbage", Command::ignored, 0, "", "", 0},
  };
  for (const LineCase& t : cases) {
    SCOPED_TRACE(t.line);
    const Command c = parseline(t.line);
    EXPECT_EQ(c.kind, t.kind);
    if (t.kind == Command::ignored) continue;
    EXPECT_EQ(c.key, t.key);
    EXPECT_EQ(c.target, t.target);
    EXPECT_EQ(c.arg, t.arg);
    EXPECT_EQ(c.op, t.op);
  }
}

// For function and force, value is the wanted state and number the function; elsewhere number
// stays 0.
struct ActionCase {
  const char* text;
  Action::Kind kind;
  int value, number;
};

TEST(Protocol, ActionsOfAThrottle) {
  // The first digit after F or f is the state and the rest the number: F128 is state 1 for
  // function 28, F10 state 1 for function 0. V stops at 126 but lets -1 through, while R5 passes
  // with its 5, so whoever uses a direction can't count on 0 or 1.
  const ActionCase cases[] = {
      {"V0", Action::speed, 0, 0},      {"V126", Action::speed, 126, 0},
      {"V127", Action::ignored, 0, 0},  {"V-1", Action::speed, -1, 0},
      {"V", Action::ignored, 0, 0},     {"V1x", Action::ignored, 0, 0},
      {"R0", Action::direction, 0, 0},  {"R1", Action::direction, 1, 0},
      {"R5", Action::direction, 5, 0},  {"F10", Action::function, 1, 0},
      {"F04", Action::function, 0, 4},  {"F128", Action::function, 1, 28},
      {"F2", Action::ignored, 0, 0},    {"F31", Action::ignored, 0, 0},
      {"f12", Action::force, 1, 2},     {"f00", Action::force, 0, 0},
      {"X", Action::estop, 0, 0},       {"I", Action::idle, 0, 0},
      {"qV", Action::queryspeed, 0, 0}, {"qR", Action::querydir, 0, 0},
      {"s2", Action::stepmode, 2, 0},   {"qX", Action::ignored, 0, 0},
      {"", Action::ignored, 0, 0},      {"Z9", Action::ignored, 0, 0},
  };
  for (const ActionCase& t : cases) {
    SCOPED_TRACE(t.text);
    const Action a = parseaction(t.text);
    EXPECT_EQ(a.kind, t.kind);
    if (t.kind == Action::ignored) continue;
    EXPECT_EQ(a.value, t.value);
    EXPECT_EQ(a.number, t.number);
  }
}

TEST(Protocol, Addresses) {
  Address a;
  ASSERT_TRUE(parseaddress("S3", a));
  EXPECT_EQ(a.kind, 'S');
  EXPECT_EQ(a.number, 3);
  ASSERT_TRUE(parseaddress("L4014", a));
  EXPECT_EQ(a.kind, 'L');
  EXPECT_EQ(a.number, 4014);
  // The number is held at INT_MAX instead of wrapping, which could turn it into a small valid
  // address. Parsing still succeeds, so the range is left to the caller.
  ASSERT_TRUE(parseaddress("S99999999999", a));  // out of range, as any address above 127
  EXPECT_EQ(a.number, INT_MAX);
  // The kind letter is required and only digits may follow it, so even a plus sign is refused.
  for (const char* bad : {"", "S", "3", "X3", "S-3", "S3a", "S+3"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parseaddress(bad, a));
  }
}

TEST(Protocol, TurnoutNames) {
  int n = 0;
  EXPECT_TRUE(parseturnout("T7", n));
  EXPECT_EQ(n, 7);
  EXPECT_TRUE(parseturnout("12", n));
  EXPECT_EQ(n, 12);
  EXPECT_TRUE(parseturnout("VT9", n));
  EXPECT_EQ(n, 9);
  // The name built here is one parseturnout reads back: 9 gives VT9, which gives 9.
  EXPECT_EQ(turnoutname(9), "VT9");
  // At most one prefix is taken off, T or VT as a whole, so V7 and VTT7 both fail.
  for (const char* bad : {"", "T", "TT7", "7a", "T 7", "V7", "LT7", "VTT7"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parseturnout(bad, n));
  }
}

TEST(Protocol, LinesOfTheServer) {
  EXPECT_EQ(throttleline('T', 'A', "S3", "V20"), "MTAS3<;>V20");
  // The separator stays even when no text follows.
  EXPECT_EQ(throttleline('0', '-', "S3", ""), "M0-S3<;>");
  // Labels have a separator before each and one more at the end; list entries below have it only
  // in front.
  EXPECT_EQ(labelsline('T', "S3", {"Light", "F1"}), "MTLS3<;>]\\[Light]\\[F1]\\[");
  EXPECT_EQ(listline("RL2", {{"Loco 3", "3", "S"}, {"Loco 5", "5", "S"}}),
            "RL2]\\[Loco 3}|{3}|{S]\\[Loco 5}|{5}|{S");
  EXPECT_EQ(listline("RL0", {}), "RL0");
  // The limit counts the characters kept: both unprintable bytes go first, then eight remain, the
  // last a space.
  EXPECT_EQ(printable("Pi\x01xel\xff-7 phone", 8), "Pixel-7 ");
}

// Speed 0-126 to speed codes: 0 stops, any speed moves, 126 is full speed; each step
// shown back to the phone gives the same step again.
TEST(Mapping, PhoneSpeedsAndSpeedCodes) {
  struct {
    // In mode 2 the 28 codes from 4 to 31 share 126 speeds, 4.5 each, so 4 still gives code 4 and
    // 5 gives 5. Mode 1 has 14 even codes of 9 speeds each: 9 gives 4, 10 gives 6.
    int v, spmode, code;
  } cases[] = {
      {0, 2, 0},    {1, 2, 4}, {4, 2, 4}, {5, 2, 5}, {63, 2, 17}, {125, 2, 31},
      {126, 2, 31}, {0, 1, 0}, {1, 1, 4}, {9, 1, 4}, {10, 1, 6},  {126, 1, 30},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(testing::Message() << "V" << t.v << " mode " << t.spmode);
    EXPECT_EQ(remote::speedcode(t.v, t.spmode), t.code);
  }
  for (int spmode : {1, 2})
    for (int code = 4; code <= 31; code += spmode) {
      SCOPED_TRACE(testing::Message() << "code " << code << " mode " << spmode);
      const int v = remote::remotespeed(code, spmode);
      // A moving code shown as 0 would stop the locomotive when the phone sends it back, and
      // parseaction ignores speeds above 126.
      EXPECT_GE(v, 1);
      EXPECT_LE(v, 126);
      // Mode 1 drops the lowest bit, so code 5 comes back as 4 and 31 as 30.
      EXPECT_EQ(remote::speedcode(v, spmode), spmode == 1 ? (code & 0x1E) : code);
    }
  EXPECT_EQ(remote::remotespeed(0, 2), 0);
  EXPECT_EQ(remote::remotespeed(2, 2), -1);  // the emergency stop
  EXPECT_EQ(remote::remotespeed(31, 2), 126);
  EXPECT_EQ(remote::remotespeed(30, 1), 126);
}

}  // namespace
}  // namespace withrottle
