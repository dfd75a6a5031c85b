/*
 * Tests the simulated station through the same dcc calls a console makes, with the station
 * installed as the driver. Calls change the station's locomotives, accessories, mode and decoder,
 * and the tests then look at that state directly or read it back with another call. Programming
 * calls need service mode first, which the fixture enters by way of track off. Time comes from the
 * fixture's clock, so durations can be compared exactly.
 */
#include "driver/sim/simstation.h"

#include "driver/dcc.h"
#include "driver/driverfixture.h"
#include "platform/conio.h"

namespace {

class Sim : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    setdriver(&sim);
  }
  // Track off, then service mode, as the console enters service mode.
  void service() {
    dccmode(0);
    dccmode(2);
  }

  GamePort ports;
  SimStation sim{ports};
  // Refers into sim, so it has to be declared after it.
  Decoder& decoder = sim.decoder();
};

TEST_F(Sim, EmergencyLastsUntilTheTrackIsSwitchedOff) {
  EXPECT_EQ(dcccheckemerg(), 0);
  sim.emergency();
  // Neither switching to another mode nor returning to the first one clears the emergency; only
  // mode 0 does.
  for (const char mode : {1, 2, 1}) {
    dccmode(mode);
    EXPECT_EQ(dcccheckemerg(), 1) << "mode " << int(mode);
  }
  dccmode(0);
  EXPECT_EQ(dcccheckemerg(), 0);
  EXPECT_EQ(sim.mode(), 0);
}

TEST_F(Sim, KeepsTheLocomotives) {
  dccmode(1);
  EXPECT_EQ(dccactivate(1, 5), 0);
  EXPECT_EQ(dccsetspeed(13, 5), 0);
  EXPECT_EQ(dccsetdir(-1, 5), 0);
  EXPECT_EQ(dccsetfunction(1, 4, 5), 0);
  const SimStation::Loco& loco = sim.loco(5);
  EXPECT_TRUE(loco.active);
  EXPECT_EQ(loco.speedmode, 2);
  EXPECT_EQ(loco.speed, 13);
  // The direction is kept as an unsigned byte, so -1 is found again as 0xFF.
  EXPECT_EQ(loco.dir, 0xFF);
  EXPECT_EQ(loco.functions[4], 1);
  EXPECT_EQ(dccdeactivate(5), 0);
  EXPECT_FALSE(sim.loco(5).active);
  // The failing calls sit just past what is accepted: function 4 worked above while function 5 is
  // refused, as is locomotive address 128.
  EXPECT_EQ(dccsetspeed(4, static_cast<char>(128)), -1);
  EXPECT_EQ(dccsetfunction(1, 5, 5), -1);
}

TEST_F(Sim, KeepsTheAccessoryOutputs) {
  EXPECT_EQ(dccsetacc(300, 5, 1), 0);
  dccsetacc(300, 6, 1);
  EXPECT_TRUE(sim.accessory(300, 5));
  dccsetacc(300, 5, 0);
  EXPECT_FALSE(sim.accessory(300, 5));
  EXPECT_TRUE(sim.accessory(300, 6));
  // 300 - 256 = 44, so this would be true if the address were cut to its low byte.
  EXPECT_FALSE(sim.accessory(44, 6));
  EXPECT_EQ(dccsetacc(300, 8, 1), -1);
}

TEST_F(Sim, StartsWithAPlainDecoder) {
  EXPECT_EQ(decoder.cv(1), 3);
  EXPECT_EQ(decoder.cv(7), Decoder::version);
  EXPECT_EQ(decoder.cv(8), 13);
  EXPECT_EQ(decoder.cv(29), 6);
  EXPECT_EQ(decoder.cv(2), 0);
  EXPECT_EQ(decoder.cv(1024), 0);
  EXPECT_EQ(decoder.page(), 1);
}

// The call is kept as a function because it may run only after the test has entered service mode
// and set the CVs; the table is built before that.
struct ProgramCase {
  const char* name;
  std::function<int()> call;
  int result;
};

void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }

class Acknowledge : public Sim, public ::testing::WithParamInterface<ProgramCase> {};

TEST_P(Acknowledge, AsARealDecoderWould) {
  service();
  // Two values that differ from the decoder's starting ones, so that cases which read CV3 or
  // CV1024 cannot match by chance.
  decoder.setcv(3, 0x21);
  decoder.setcv(1024, 99);
  EXPECT_EQ(GetParam().call(), GetParam().result);
}

constexpr char v = static_cast<char>(Decoder::version);

// CV arguments count from 0, so 28 means CV29 and 1023 is the last one. A verify gives 1 for a
// match and 0 for none; a scan gives the value found, or -1. Register 256 would match CV1's value
// 3 if it were cut to a byte and taken for register 0.
INSTANTIATE_TEST_SUITE_P(
    Modes, Acknowledge,
    ::testing::Values(
        ProgramCase{"direct verify match", [] { return dccverifyDCV(0, 3); }, 1},
        ProgramCase{"direct verify other", [] { return dccverifyDCV(0, 4); }, 0},
        ProgramCase{"direct verify CV29", [] { return dccverifyDCV(28, 6); }, 1},
        ProgramCase{"direct scan", [] { return dccscanDCVhint(28, 0); }, 6},
        ProgramCase{"direct scan CV1024", [] { return dccscanDCVhint(1023, 0); }, 99},
        ProgramCase{"direct scan past 1024", [] { return dccscanDCVhint(1024, 0); }, -1},
        ProgramCase{"direct verify past 1024", [] { return dccverifyDCV(1024, 0); }, 0},
        ProgramCase{"register 0 is CV1", [] { return dccverifyCV(0, 3); }, 1},
        ProgramCase{"register 2 is CV3", [] { return dccverifyCV(2, 0x21); }, 1},
        ProgramCase{"register 4 is CV29", [] { return dccverifyCV(4, 6); }, 1},
        ProgramCase{"register 5 is the page", [] { return dccverifyCV(5, 1); }, 1},
        ProgramCase{"register 6 is CV7", [] { return dccverifyCV(6, v); }, 1},
        ProgramCase{"register 7 is CV8", [] { return dccverifyCV(7, 13); }, 1},
        ProgramCase{"register 4 other value", [] { return dccverifyCV(4, 7); }, 0},
        ProgramCase{"register 8 never answers", [] { return dccverifyCV(8, 0); }, 0},
        ProgramCase{"register 256 never answers", [] { return dccverifyCV(256, 3); }, 0},
        ProgramCase{"paged verify", [] { return dccverifyPCV(28, 6); }, 1},
        ProgramCase{"paged verify other", [] { return dccverifyPCV(0, 4); }, 0},
        ProgramCase{"paged scan", [] { return dccscanPCVhint(7, 0); }, 13},
        ProgramCase{"rpg scan", [] { return dccscanPRCVhint(6, 0); }, Decoder::version},
        ProgramCase{"paged scan CV1024", [] { return dccscanPRCVhint(1023, 0); }, 99},
        ProgramCase{"paged scan past 1024", [] { return dccscanPCVhint(1024, 0); }, -1}));

TEST_F(Sim, WritesReachTheCvOfEachMode) {
  service();
  dccwriteDCV(9, 42);
  EXPECT_EQ(decoder.cv(10), 42);
  dccwritereg(4, 0x26);
  EXPECT_EQ(decoder.cv(29), 0x26);
  // An offset above 255 shows that paged writing uses the whole address: 516 must reach CV517, not
  // CV5.
  dccwritePCV(516, 77);
  EXPECT_EQ(decoder.cv(517), 77);
  EXPECT_EQ(dccwritereg(8, 1), -1);
  EXPECT_EQ(dccwriteDCV(1024, 1), -1);
}

TEST_F(Sim, PagedCallsLeaveTheirPageInThePageRegister) {
  service();
  // A page holds four CVs: 28 / 4 + 1 = 8 with remainder 0.
  dccwritePCV(28, 7);  // CV29: page 8, data register 0
  EXPECT_EQ(decoder.page(), 8);
  EXPECT_EQ(dccverifyCV(5, 8), 1);
  // Register mode's data registers do not follow the page.
  EXPECT_EQ(dccverifyCV(0, 3), 1);
  // By the same sum, 1020 / 4 + 1 = 256, which does not fit in the byte of the page register.
  dccscanPCVhint(1020, 0);  // page 256 is held as 0
  EXPECT_EQ(decoder.page(), 0);
  dccwritereg(5, 3);  // page 3 holds CV9..CV12; paged calls load their own page first
  EXPECT_EQ(dccscanPCVhint(28, 0), 7);
}

// Nothing acknowledges: a verify finds no match, a scan no value, a write no decoder.
TEST_F(Sim, NothingAcknowledgesWithoutADecoder) {
  service();
  sim.setdecoder(false);
  for (const int verify :
       {dccverifyDCV(0, 0), dccverifyCV(0, 0), dccverifyPCV(0, 0), dccverifyCV(5, 1)}) {
    EXPECT_EQ(verify, 0);
  }
  for (const int result : {dccscanDCVhint(0, 0), dccscanPCVhint(0, 0), dccscanPRCVhint(0, 0),
                           dccwriteDCV(0, 9), dccwritePCV(0, 9), dccwritereg(0, 9)}) {
    EXPECT_EQ(result, -1);
  }
  // The three writes of 9 above must have left the decoder's memory alone.
  EXPECT_EQ(decoder.cv(1), 3);
  sim.setdecoder(true);
  EXPECT_EQ(dccverifyDCV(0, 3), 1);
}

TEST_F(Sim, TheProgrammingTrackAnswersOnlyInServiceMode) {
  for (const char mode : {0, 1}) {
    dccmode(mode);
    EXPECT_EQ(dccverifyDCV(0, 3), -1);
    EXPECT_EQ(dccverifyCV(0, 3), -1);
    EXPECT_EQ(dccscanPCVhint(0, 0), -1);
    // The result is not looked at here; what counts is that CV1 keeps its 3.
    dccwriteDCV(0, 9);
    EXPECT_EQ(decoder.cv(1), 3);
  }
}

// Write 1 into register 5, then verify it once a second until a key: every verify acks.
TEST_F(Sim, AcknowledgesTheAckTest) {
  service();
  const int64_t start = clock.millis();
  dccwritereg(5, 1);
  for (int i = 0; i < 3; ++i) {
    delay(1000);
    EXPECT_NE(dccverifyCV(5, 1), 0);
  }
  // The three delays account for 3000 ms; the other 250 ms pass in the programming calls.
  EXPECT_EQ(clock.millis() - start, 3250);
}

TEST_F(Sim, ReadsTheGamePortAndPollsOnceAtTheStartOfEachReading) {
  int polls = 0;
  // The hook changes the port during the poll, so the reading below can show 1000 and button 5
  // only if the poll comes before the values are taken.
  sim.onpoll = [&] {
    ++polls;
    ports.setreading(2, 1000);
    ports.setbutton(5, true);
  };
  // Asking for the emergency must not poll, and neither must the speed call at the end; a throttle
  // reading does so exactly once.
  EXPECT_EQ(dcccheckemerg(), 0);
  EXPECT_EQ(polls, 0);
  int16_t t[8];
  EXPECT_EQ(dccreadthrottles(t), 1 << 5);
  EXPECT_EQ(polls, 1);
  EXPECT_EQ(std::vector<int16_t>(t, t + 8),
            (std::vector<int16_t>{256, 256, 1000, 256, 256, 256, 256, 256}));
  dccsetspeed(4, 1);
  EXPECT_EQ(polls, 1);
}

// Control lines reach the decoder in service mode too, where nothing polls.
TEST_F(Sim, PollsBeforeProgrammingCalls) {
  service();
  sim.onpoll = [&] { decoder.setcv(3, 77); };
  EXPECT_EQ(dccscanPCVhint(2, 0), 77);
  // The hook runs again before the verify and puts 77 back, so a match proves a fresh poll.
  decoder.setcv(3, 0);
  EXPECT_EQ(dccverifyDCV(2, 77), 1);
}

TEST_F(Sim, UnknownFunctionsFail) {
  Regs r;
  r.setah(0x7F);
  int70(r);
  EXPECT_EQ(r.ax, 0xFFFF);
}

}  // namespace
