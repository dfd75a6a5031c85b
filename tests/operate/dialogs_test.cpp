// The locomotive and throttle dialogs: assignment and its sign, the loco-0 question,
// release, the locomotive menu, calibration with the live reading, throttle types.
#include "operate/dialogs.h"

#include "operate/loop.h"
#include "platform/conio.h"
#include "state/tables.h"
#include "support/scenario.h"

namespace {

class Dialogs : public Scenario {
 protected:
  void SetUp() override {
    Scenario::SetUp();
    running();
  }
  // One pass is enough for a whole dialog: it reads all its answers from the queue before the pass
  // ends.
  void run(const std::string& keys) {
    type(keys);
    passes(1);
  }
};

// spmode and inv are set beforehand to show what assignment does with them: the throttle takes the
// locomotive's speed mode, and a number without a minus clears inv. Throttles are typed from 1 and
// stored from 0, so 2 becomes index 1.
TEST_F(Dialogs, QuickAssignmentTiesTheLocomotiveAndTellsIt) {
  locos[5].spmode = 1;
  locos[5].inv = 1;
  run("l5 2\r");
  EXPECT_TRUE(shows("Locomotive Command\nEnter loco number:5 2\nLoco 5 assigned to throttle 2"))
      << console();
  EXPECT_EQ(locos[5].throttle, 1);
  EXPECT_FALSE(locos[5].inv);
  EXPECT_TRUE(locos[5].active);
  EXPECT_EQ(throttle[1].spmode, 1);
  EXPECT_EQ(c.forceupdate, 1);
  EXPECT_TRUE(calls().empty());  // the loco update sends it at the next pass
  passes(1);
  EXPECT_TRUE(called("AH=0A AL=02 BL=05"));
}

// The minus is no part of the address: table entry 5 is used and only inv records the sign.
// Throttle 9 is the keyboard throttle.
TEST_F(Dialogs, NegativeNumberAssignsInverted) {
  run("l-5 9\r");
  EXPECT_TRUE(shows("Loco 5 assigned to throttle 9")) << console();
  EXPECT_EQ(locos[5].throttle, KEYBOARD);
  EXPECT_TRUE(locos[5].inv);
}

// Throttle 0 in the short form means release.
TEST_F(Dialogs, QuickReleaseThenNotActive) {
  locos[5].active = 1;
  run("l5 0\r");
  EXPECT_TRUE(shows("Loco #5 deactivated")) << console();
  EXPECT_FALSE(locos[5].active);
  run("l5 0\r");
  EXPECT_TRUE(shows("Not active!")) << console();
}

TEST_F(Dialogs, LocoZeroAssignmentAsksFirst) {
  // Set so that the accepted assignment can show it leaves inv alone; for other locomotives a
  // number without a minus would clear it.
  locos[0].inv = 1;
  run("l0 1\rn");
  EXPECT_TRUE(shows("\n **************WARNING ***************\n"))
      << console();  // console() trims its trailing blank
  EXPECT_TRUE(shows(
      "If selecting loco 0, all locos will move!\nIs this really what you intend to do? (y/n)"));
  EXPECT_FALSE(locos[0].active);
  EXPECT_EQ(c.forceupdate, 0);  // declined: not even a redraw
  run("l0 1\ry");
  EXPECT_TRUE(locos[0].active);
  EXPECT_EQ(locos[0].throttle, 0);
  EXPECT_TRUE(locos[0].inv);  // untouched for 0
  EXPECT_TRUE(shows("Loco 0 assigned to throttle 1"));
}

struct Refusal {
  const char* keys;
  const char* answer;
};

class DialogRefusals : public Dialogs, public ::testing::WithParamInterface<Refusal> {};

// Nothing outside the table is touched and nothing reaches the driver.
TEST_P(DialogRefusals, AreAnsweredAndChangeNothing) {
  // The last entry of the table, the one beside the refused number 128.
  const trinfo before = locos[127];
  run(GetParam().keys);
  EXPECT_TRUE(shows(GetParam().answer)) << console();
  EXPECT_EQ(locos[127], before);
  for (int i = 0; i < NLOCOS; ++i) ASSERT_FALSE(locos[i].active) << i;
  // An assignment reaches the driver only at the next pass, so an empty call list right after the
  // dialog would prove nothing.
  passes(1);
  EXPECT_TRUE(calls().empty());
}

// The keys run together as the dialogs read them: "t13128" is throttle menu, item 1, throttle 3,
// locomotive 128. Menu items and throttle numbers are single keys without Enter. In "t10-4" the
// bad throttle 0 is refused only after the locomotive has been entered too. "t39" shows that the
// keyboard throttle cannot be calibrated.
INSTANTIATE_TEST_SUITE_P(
    All, DialogRefusals,
    ::testing::Values(Refusal{"l128 1\r", "Invalid number"}, Refusal{"l-128 1\r", "Invalid number"},
                      Refusal{"l200\r", "Invalid number"},
                      Refusal{"l99999999999 1\r", "Invalid number"}, Refusal{"l\r", "Bad command"},
                      Refusal{"labc\r", "Bad command"}, Refusal{"l7\r9", "Bad command"},
                      Refusal{"l7\r4x", "Bad speedmode"},
                      Refusal{"l7\r10", "Enter throttle number:0\n\nInvalid number"},
                      Refusal{"t10-4\r",
                              "Enter throttle number:0\nEnter loco number:-4\n\nInvalid number"},
                      Refusal{"t13128\r", "Enter loco number:128\nInvalid number"},
                      Refusal{"t23-4\r", "Invalid number"}, Refusal{"t20\r4\r", "Invalid number"},
                      Refusal{"t39", "Calibrate which throttle? Invalid number!"},
                      Refusal{"t30", "Invalid number!"}));

TEST_F(Dialogs, LongEntryIsCutToTheBuffer) {
  // The 2 lies beyond the 80-character line: one number, so the menu comes.
  run("l5" + std::string(100, ' ') + "2\r3");
  EXPECT_TRUE(shows("What do you wish to do with locomotive #5 ?")) << console();
  EXPECT_TRUE(shows("Not active!"));
  EXPECT_FALSE(locos[5].active);
}

TEST_F(Dialogs, MenuActivatesAndRefusesLocoZero) {
  run("l7\r2");
  EXPECT_TRUE(shows("What do you wish to do with locomotive #7 ?")) << console();
  EXPECT_TRUE(shows("  1: Assign throttle\n  2: Activate\n  3: Deactivate\n  4: Change speedmode"));
  EXPECT_TRUE(shows("Loco #7 activated"));
  EXPECT_TRUE(locos[7].active);
  // The minus does not make another locomotive of it: -7 finds entry 7, active since the line
  // before.
  run("l-7\r2");
  EXPECT_TRUE(shows("Already active!"));
  run("l0\r2");
  EXPECT_TRUE(shows("***************WARNING***************")) << console();
  EXPECT_TRUE(shows("Activating loco 0 is not possible\nUse Assign Throttle instead"));
  EXPECT_FALSE(locos[0].active);
}

// The sign typed in the first line has to survive the menu, as inv is set only when the throttle
// key 3 comes.
TEST_F(Dialogs, MenuAssignsByThrottleKeyAndReleases) {
  run("l-12\r13");
  EXPECT_TRUE(shows("Enter throttle number:3\nLoco 12 assigned to throttle 3")) << console();
  EXPECT_EQ(locos[12].throttle, 2);
  EXPECT_TRUE(locos[12].inv);
  run("l12\r3");
  EXPECT_TRUE(shows("Loco #12 deactivated"));
}

// The speed mode is stored in both the locomotive and the throttle it points to, even while it is
// inactive; without a registration there is nothing to tell the driver.
TEST_F(Dialogs, SpeedModeOfAnInactiveLocomotiveReachesItsThrottle) {
  locos[7].throttle = 3;
  run("l-7\r41");
  EXPECT_TRUE(shows("locomotive #-7 ?")) << console();
  EXPECT_TRUE(shows("Enter new speedmode\n 1=14step\n 2=28step")) << console();
  EXPECT_EQ(locos[7].spmode, 1);
  EXPECT_EQ(throttle[3].spmode, 1);
  EXPECT_TRUE(calls().empty());
}

// All three calls fall in the pass that takes the keys, unlike those of an assignment. The
// direction is set and sent beforehand, so that its return after the new registration (AL=FF)
// shows that it is sent again although it did not change.
TEST_F(Dialogs, SpeedModeOfAnActiveLocomotiveRegistersItAgain) {
  run("l9 9\r");
  passes(1);
  driver_.clear();
  throttle[KEYBOARD].dir = 1;
  passes(1);
  driver_.clear();
  // Different results for release and activation show that each message prints the result of its
  // own call. Returning false leaves the other functions to the fake driver's usual answer.
  driver_.answer = [](Regs& r) {
    const int ah = r.ah();
    if (ah == 0x0B) r.ax = 3;
    if (ah == 0x0A) r.ax = 4;
    return ah == 0x0B || ah == 0x0A;
  };
  run("l9\r41");
  EXPECT_EQ(calls(),
            (std::vector<std::string>{"AH=0B BL=09 -> AX=0003", "AH=0A AL=02 BL=09 -> AX=0004",
                                      "AH=0D AL=FF BL=09 -> AX=0000"}));
  EXPECT_TRUE(shows("Deactivate loco 9 : 3\nActivate loco 9 mode 1 : 4")) << console();
  EXPECT_EQ(throttle[KEYBOARD].spmode, 1);
}

TEST_F(Dialogs, ThrottleMenuAssignsWithoutAMessageAndReleases) {
  run("t13-4\r");
  EXPECT_TRUE(
      shows("Throttle Command:\n\n  1: Assign loco\n  2: Deactivate loco\n  3: Calibrate\n"
            "  4: Change throttle type\n\nEnter throttle number:3\nEnter loco number:-4"))
      << console();
  EXPECT_FALSE(shows("assigned"));
  EXPECT_EQ(locos[4].throttle, 2);
  EXPECT_TRUE(locos[4].inv);
  EXPECT_TRUE(locos[4].active);
  EXPECT_EQ(c.forceupdate, 1);
  // Item 2, throttle 5, locomotive 4. The release also stores the throttle that was named: the
  // locomotive was on index 2 and ends at index 4, inactive.
  run("t254\r");
  EXPECT_EQ(locos[4].throttle, 4);
  EXPECT_FALSE(locos[4].active);
}

// An empty line counts as 0 and so brings up the loco-0 question. Declining it here still asks for
// a redraw, whereas declining in the locomotive dialog does not.
TEST_F(Dialogs, ThrottleMenuEmptyLoconumberMeansLocoZero) {
  run("t11\rn");
  EXPECT_TRUE(shows(" **************WARNING****************")) << console();
  EXPECT_FALSE(locos[0].active);
  EXPECT_EQ(c.forceupdate, 1);
}

// Throttle 2 is read from input 1. The reading changes while the dialog waits, from 900 to 850 and
// then 40, so the stored values show that it takes the reading at the key press and not the one it
// started with.
TEST_F(Dialogs, CalibrationShowsTheLiveReadingAndStoresMaxAndMin) {
  int idle = 0;
  driver_.readings[1] = 900;
  keys_.onidle = [&] {
    if (++idle == 3) {
      driver_.readings[1] = 850;
      type(" ");  // the max position is taken
    } else if (idle == 6) {
      driver_.readings[1] = 40;
      type(" ");
    }
  };
  run("t32");
  EXPECT_EQ(throttle[1].max, 850);
  EXPECT_EQ(throttle[1].min, 40);
  EXPECT_TRUE(shows("Put throttle in max position and press any key")) << console();
  EXPECT_TRUE(shows("Put throttle in min position and press any key")) << console();
  EXPECT_TRUE(shows("850")) << console();
  EXPECT_FALSE(shows("switches"));
}

// A type B throttle also uses the input after its own: throttle 3 reads its lever from input 2 and
// its switches from input 3, and the ON reading goes to throttle[3].max. The four keys answer max,
// min, ON and OFF.
TEST_F(Dialogs, CalibrationOfATypeBThrottleTakesItsSwitchesOnTheNextInput) {
  throttle[2].type = TYPE_B;
  driver_.readings[2] = 700;
  driver_.readings[3] = 300;
  type("t33");
  type("    ");  // four positions, taken at once
  passes(1);
  EXPECT_EQ(throttle[2].max, 700);
  EXPECT_EQ(throttle[3].max, 300);
  EXPECT_TRUE(shows("Put switches in ON position and press any key\n")) << console();
  EXPECT_TRUE(shows("Put switches in OFF position and press any key")) << console();
}

// Input 7 is the last hand throttle's; the index after it is the keyboard throttle. The dialog
// must therefore end after max and min, with two keys.
TEST_F(Dialogs, CalibrationOfATypeBThrottle8HasNoSwitchInput) {
  throttle[7].type = TYPE_B;
  driver_.readings[7] = 500;
  run("t38  ");
  EXPECT_EQ(throttle[7].max, 500);
  EXPECT_FALSE(shows("switches")) << console();
}

struct TypeCase {
  const char* keys;
  bool ok;
  int16_t t2, t3;  // types of throttles 3 and 4 afterwards
};

class ThrottleTypes : public Dialogs, public ::testing::WithParamInterface<TypeCase> {};

// Throttle 4 starts as type C so that a change is visible: making throttle 3 type B takes over the
// next input and sets throttle 4 to A, while type C leaves it alone. Throttle 8 has no next input
// and so cannot become type B.
TEST_P(ThrottleTypes, ChangeOnlyForLowerCaseLettersOnThrottlesOneToEight) {
  throttle[3].type = TYPE_C;
  throttle[7].type = TYPE_A;
  run(GetParam().keys);
  // Compared with ok rather than just expected, so a refused case fails if either form of the
  // confirmation appears.
  EXPECT_EQ(shows("Change to what type, A,B or C ?\nOK") || shows("? \nOK"), GetParam().ok)
      << console();
  EXPECT_EQ(throttle[2].type, GetParam().t2);
  EXPECT_EQ(throttle[3].type, GetParam().t3);
  EXPECT_EQ(throttle[7].type, TYPE_A);
  EXPECT_EQ(throttle[KEYBOARD].type, TYPE_KEYBOARD);
}

INSTANTIATE_TEST_SUITE_P(All, ThrottleTypes,
                         ::testing::Values(TypeCase{"t43b", true, TYPE_B, TYPE_A},
                                           TypeCase{"t43c", true, TYPE_C, TYPE_C},
                                           TypeCase{"t43B", false, TYPE_A, TYPE_C},
                                           TypeCase{"t48b", false, TYPE_A, TYPE_C},
                                           TypeCase{"t49", false, TYPE_A, TYPE_C},
                                           TypeCase{"t40", false, TYPE_A, TYPE_C}));

}  // namespace
