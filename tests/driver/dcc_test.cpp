/*
 * Checks the DCC wrapper functions in both directions of their register exchange with the backend.
 * For what is sent, a table pairs each call with the register sets expected in the recorder,
 * function number in AH, and one parameterised test runs through it. For what comes back, the
 * other tests install an answer in the recorder before the call and check what the wrapper makes
 * of the changed registers. The fixture's clock shows which wrapper waits.
 */
#include "driver/dcc.h"

#include "driver/driverfixture.h"

namespace {

// The sent list is compared whole, so a missing, extra or misplaced call fails the case.
struct WrapperCase {
  const char* name;
  std::function<void()> call;
  std::vector<Regs> sent;
};

// GoogleTest finds this by its name and prints the case with it instead of the struct's raw bytes.
void PrintTo(const WrapperCase& c, std::ostream* os) { *os << c.name; }

// These stand before the table because its initialisers copy them, and globals of one file are
// initialised from top to bottom.
const Regs port201 = regs(0xCB00, 0, 0, 0x201);
const Regs port208 = regs(0xCB00, 0, 0, 0x208);

// Arguments that go into AL are cut to a byte and must not spill into AH: -1 in verifyDCV gives
// 35FFh, not FFFFh. Wide values such as CV 1023 or accessory address 300 travel in a register of
// their own.
const std::vector<WrapperCase> wrappercases = {
    {"mode off", [] { dccmode(0); }, {regs(0x0000)}},
    {"mode service", [] { dccmode(2); }, {regs(0x0002)}},
    {"activate 1 sent as 2", [] { dccactivate(1, 5); }, {regs(0x0A02, 0x05)}},
    {"activate 2", [] { dccactivate(2, 5); }, {regs(0x0A02, 0x05)}},
    {"activate 0 unchanged", [] { dccactivate(0, 127); }, {regs(0x0A00, 0x7F)}},
    {"activate 3 unchanged", [] { dccactivate(3, 0); }, {regs(0x0A03, 0x00)}},
    {"deactivate", [] { dccdeactivate(9); }, {regs(0x0B00, 0x09)}},
    {"setspeed", [] { dccsetspeed(13, 5); }, {regs(0x0C0D, 0x05)}},
    {"setdir forward", [] { dccsetdir(0, 3); }, {regs(0x0D00, 0x03)}},
    {"setdir set bit as FFh", [] { dccsetdir(-1, 3); }, {regs(0x0DFF, 0x03)}},
    {"setfunction", [] { dccsetfunction(1, 4, 7); }, {regs(0x1F01, 0x07, 0x04)}},
    {"setacc", [] { dccsetacc(2, 5, 1); }, {regs(0x2101, 0x0002, 0x05)}},
    {"setacc wide address", [] { dccsetacc(300, 7, 0); }, {regs(0x2100, 300, 0x07)}},
    {"writereg", [] { dccwritereg(5, 1); }, {regs(0x3201, 0x05)}},
    {"writeDCV", [] { dccwriteDCV(28, 6); }, {regs(0x3306, 28)}},
    {"verifyDCV", [] { dccverifyDCV(1023, -1); }, {regs(0x35FF, 1023)}},
    {"scanDCV", [] { dccscanDCVhint(66, static_cast<char>(0xFE)); }, {regs(0x36FE, 66)}},
    {"verifyCV", [] { dccverifyCV(5, 1); }, {regs(0x3701, 5)}},
    {"scanPCV", [] { dccscanPCVhint(7, 18); }, {regs(0x3812, 7)}},
    {"writePCV", [] { dccwritePCV(28, 6); }, {regs(0x3906, 28)}},
    {"verifyPCV", [] { dccverifyPCV(0, 3); }, {regs(0x3A03, 0)}},
    {"scanPRCV", [] { dccscanPRCVhint(1023, 0); }, {regs(0x3B00, 1023)}},
    {"OTWrite", [] { OTWrite(3, 28, 6); }, {regs(0x3C06, 28, 0x03)}},
    {"checkemerg", [] { dcccheckemerg(); }, {regs(0xC900, 0x02)}},
    {"setjoyaddr", [] { dccsetjoyaddr(0x208); }, {port208}},
    {"readthrottles",
     [] {
       int16_t t[8];
       dccreadthrottles(t);
     },
     {port201, regs(0xCA00), port208, regs(0xCA00)}},
};

class Wrapper : public DriverTest, public ::testing::WithParamInterface<WrapperCase> {};

TEST_P(Wrapper, SendsExactlyTheRegistersOfTheCallTable) {
  const int64_t before = clock.millis();
  GetParam().call();
  EXPECT_EQ(recorder.calls, GetParam().sent);
  // The case is recognised by its name, so renaming it in the table needs the same change here.
  const bool waits = std::string(GetParam().name) == "writereg";
  EXPECT_EQ(clock.millis() - before, waits ? 250 : 0);
}

INSTANTIATE_TEST_SUITE_P(CallTable, Wrapper, ::testing::ValuesIn(wrappercases));

TEST_F(DriverTest, IntWrappersReturnAxSignExtended) {
  const std::vector<std::function<int()>> wrappers = {
      [] { return dccactivate(2, 1); },       [] { return dccdeactivate(1); },
      [] { return dccsetspeed(4, 1); },       [] { return dccsetdir(0, 1); },
      [] { return dccsetfunction(1, 0, 1); }, [] { return dccsetacc(1, 0, 1); },
      [] { return dccwritereg(0, 3); },       [] { return dccwriteDCV(0, 3); },
      [] { return dccverifyDCV(0, 3); },      [] { return dccscanDCVhint(0, 0); },
      [] { return dccverifyCV(0, 3); },       [] { return dccscanPCVhint(0, 0); },
      [] { return dccwritePCV(0, 3); },       [] { return dccverifyPCV(0, 3); },
      [] { return dccscanPRCVhint(0, 0); },
  };
  // The values lie around the sign change: 7FFFh stays 32767, 8000h becomes -32768. Only the first
  // entry names std::pair, which fixes the type for the rest.
  for (const auto& [ax, expected] : {std::pair{0x0000, 0},
                                     {0x0001, 1},
                                     {0x00FF, 255},
                                     {0x7FFF, 32767},
                                     {0x8000, -32768},
                                     {0xFFFF, -1}}) {
    recorder.answer = [ax](Regs& r) { r.ax = static_cast<uint16_t>(ax); };
    for (size_t i = 0; i < wrappers.size(); ++i) {
      EXPECT_EQ(wrappers[i](), expected) << "wrapper " << i << " AX " << ax;
    }
  }
}

// 0100h has an empty low byte, so a check of AL alone would wrongly yield one.
TEST_F(DriverTest, CheckemergYieldsOneOnlyForAxZero) {
  for (const auto& [ax, expected] :
       {std::pair{0x0000, 1}, {0x0001, 0}, {0x0100, 0}, {0x8000, 0}, {0xFFFF, 0}}) {
    recorder.answer = [ax](Regs& r) { r.ax = static_cast<uint16_t>(ax); };
    EXPECT_EQ(dcccheckemerg(), expected) << "AX " << ax;
  }
}

// The port chosen by function CBh is remembered for the CAh call that follows. Port 201h gives
// button bits 5, port 208h gives 3 in the upper half: 35h.
TEST_F(DriverTest, ReadthrottlesFillsAllEightAndCombinesTheButtons) {
  uint16_t port = 0;
  recorder.answer = [&port](Regs& r) {
    if (r.ah() == 0xCB) port = r.dx;
    if (r.ah() != 0xCA) return;
    const uint16_t base = port == 0x201 ? 100 : 200;
    r.ax = base;
    r.bx = base + 1;
    r.cx = 0x0100;
    r.dx = 0xFFFF;
    r.si = port == 0x201 ? 0xFFF5 : 0x00A3;  // only the low four bits count
  };
  // The second pass begins with port 208h still chosen, so it fails unless 201h is selected anew.
  for (int pass = 0; pass < 2; ++pass) {
    int16_t t[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    EXPECT_EQ(dccreadthrottles(t), 0x35);
    const std::vector<int16_t> got(t, t + 8);
    EXPECT_EQ(got, (std::vector<int16_t>{100, 101, 256, -1, 200, 201, 256, -1}));
  }
}

// AX returns as 0C0Dh, function 0Ch with the argument 13, and not as an error code.
TEST_F(DriverTest, WithoutABackendTheRegistersComeBackAsSent) {
  setdriver(nullptr);
  EXPECT_EQ(dccsetspeed(13, 5), 0x0C0D);
}

}  // namespace
