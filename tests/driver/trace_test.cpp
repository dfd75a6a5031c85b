/*
 * Checks the call trace at two levels: the text of one line, built from the registers going in and
 * coming out, and the file that driver calls leave behind. The table-driven cases hand registers
 * straight to the formatter, while the fixture puts a tracer in front of the recording driver and
 * makes real driver calls, then reads the file back. Time comes from the fixture's clock, which
 * moves only when a test advances it, so whole lines can be compared. The last test adds lines
 * from a second thread through a small buffer.
 */
#include "driver/trace.h"

#include <optional>
#include <thread>

#include "driver/dcc.h"
#include "driver/driverfixture.h"
#include "driver/tracelines.h"
#include "platform/conio.h"

namespace {

struct FormatCase {
  Regs in, out;
  bool all;
  std::string line;  // empty: the call is not traced
};

// The test library prints a parameter with this when a case fails; an untraced case shows as "".
void PrintTo(const FormatCase& c, std::ostream* os) { *os << '"' << c.line << '"'; }

class Format : public ::testing::TestWithParam<FormatCase> {};

TEST_P(Format, ShowsTheRegistersTheCallCarries) {
  EXPECT_EQ(traceformat(GetParam().in, GetParam().out, GetParam().all), GetParam().line);
}

const Regs ok = regs(0x0000);

// AX is split into AH and AL, so 0x0C0D reads AH=0C AL=0D. BX and CX appear whole or as their low
// byte, depending on the function in AH. The polling functions C9, CA and CB each come twice,
// giving an empty line without the flag and a full one with it.
INSTANTIATE_TEST_SUITE_P(
    Lines, Format,
    ::testing::Values(
        FormatCase{regs(0x0C0D, 0x05), ok, false, "AH=0C AL=0D BL=05 -> AX=0000"},
        FormatCase{regs(0x2101, 0x0002, 0x05), ok, false, "AH=21 AL=01 BX=0002 CL=05 -> AX=0000"},
        // Registers that the call does not carry are not shown, whatever they hold.
        FormatCase{regs(0x0002, 0xBEEF, 0x1234, 0x201, 0x55), ok, false, "AH=00 AL=02 -> AX=0000"},
        FormatCase{regs(0x0B00, 0x1209), ok, false, "AH=0B BL=09 -> AX=0000"},
        FormatCase{regs(0x0AFF, 0x7F), regs(0x1234), false, "AH=0A AL=FF BL=7F -> AX=1234"},
        FormatCase{regs(0x0DFF, 0x03), ok, false, "AH=0D AL=FF BL=03 -> AX=0000"},
        FormatCase{regs(0x1F01, 0x07, 0x04), ok, false, "AH=1F AL=01 BL=07 CL=04 -> AX=0000"},
        FormatCase{regs(0x3201, 0x05), ok, false, "AH=32 AL=01 BL=05 -> AX=0000"},
        FormatCase{regs(0x35FF, 0x03FF), regs(0xFFFF), false, "AH=35 AL=FF BX=03FF -> AX=FFFF"},
        FormatCase{regs(0x36FE, 0x0042), regs(0x0003), false, "AH=36 AL=FE BX=0042 -> AX=0003"},
        FormatCase{regs(0x3B00, 0x0000), ok, false, "AH=3B AL=00 BX=0000 -> AX=0000"},
        FormatCase{regs(0x3C06, 0x001C, 0x03), ok, false, "AH=3C AL=06 BX=001C CL=03 -> AX=0000"},
        FormatCase{regs(0xC900, 0x02), regs(0x0001), false, ""},
        FormatCase{regs(0xC900, 0x02), regs(0x0001), true, "AH=C9 BL=02 -> AX=0001"},
        FormatCase{regs(0xCB00, 0, 0, 0x201), ok, false, ""},
        FormatCase{regs(0xCB00, 0, 0, 0x201), ok, true, "AH=CB DX=0201 -> AX=0000"},
        FormatCase{regs(0xCA00), regs(0x0100, 0x0100, 0x1234, 0x0100, 0x0003), false, ""},
        FormatCase{regs(0xCA00), regs(0x0100, 0x0100, 0x1234, 0x0100, 0x0003), true,
                   "AH=CA SI=0000 -> AX=0100 BX=0100 CX=1234 DX=0100 SI=0003"},
        FormatCase{regs(0x7F00, 0x1111), regs(0xFFFF), false, "AH=7F -> AX=FFFF"}));

class TraceFile : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    // The CA answer has a different value in each register, so a swapped pair would show in the
    // line. Other calls get AX=0 and keep the rest.
    recorder.answer = [](Regs& r) {
      r = r.ah() == 0xCA ? regs(0x0100, 0x0200, 0x0300, 0x0400, 0x0001)
                         : regs(0, r.bx, r.cx, r.dx, r.si);
    };
    tracing.emplace();  // in front of the recorder
  }
  std::string path = tempdir() + "/trace.txt";
  std::optional<Tracing> tracing;
};

TEST_F(TraceFile, WritesOneTimedLinePerCallFlushedAtOnce) {
  ASSERT_TRUE(trace().open(path, false));
  clock.advance(1520);
  const std::string t = "1520";
  dccsetspeed(13, 5);
  // The file is read while the trace still has it open, so the line must have been flushed by the
  // call itself.
  EXPECT_EQ(readlines(path), std::vector<std::string>{t + " AH=0C AL=0D BL=05 -> AX=0000"});
  // These two calls poll, so without the flag they leave nothing between the speed line and the
  // OUT line.
  dcccheckemerg();
  int16_t throttles[8];
  dccreadthrottles(throttles);
  clock.advance(3);
  const std::string t2 = "1523";
  trace().out(0x378, 0x00);
  EXPECT_EQ(readlines(path),
            (std::vector<std::string>{t + " AH=0C AL=0D BL=05 -> AX=0000", t2 + " OUT 378=00"}));
}

TEST_F(TraceFile, AllAddsThePollingCalls) {
  ASSERT_TRUE(trace().open(path, true));
  const std::string t = std::to_string(msecs());
  dccsetjoyaddr(0x208);
  int16_t throttles[8];
  dccreadthrottles(throttles);
  const std::vector<std::string> lines = readlines(path);
  // Five lines come from the two calls together; the first and the third are pinned by their text.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], t + " AH=CB DX=0208 -> AX=0000");
  EXPECT_EQ(lines[2], t + " AH=CA SI=0000 -> AX=0100 BX=0200 CX=0300 DX=0400 SI=0001");
}

TEST_F(TraceFile, NothingIsWrittenOnceClosed) {
  ASSERT_TRUE(trace().open(path, false));
  trace().close();
  EXPECT_FALSE(trace().active());
  dccsetspeed(13, 5);
  EXPECT_TRUE(readlines(path).empty());
}

TEST_F(TraceFile, OpenFailsForAPathThatCannotBeWritten) {
  // The folder in the path does not exist, so the file cannot be created and the trace must stay
  // inactive.
  EXPECT_FALSE(trace().open(tempdir() + "/missing/trace.txt", false));
  EXPECT_FALSE(trace().active());
}

// A backend thread's line carries the console's time when it was added, not when the
// console's thread wrote it; only --trace-all writes them, and the oldest go when too
// many wait.
TEST_F(TraceFile, BackendLinesCarryTheTimeTheyWereAdded) {
  ASSERT_TRUE(trace().open(path, true));
  // Room for two lines: of the three added below, "> a" is pushed out.
  station::TraceLines lines(2);
  clock.advance(1000);
  lines.flush();
  std::thread([&] {
    for (const char* text : {"> a", "< b", "> c"}) lines.add(text);
  }).join();
  clock.advance(5000);
  lines.flush();
  const std::vector<std::string> got = readlines(path);
  ASSERT_EQ(got.size(), 2u);
  for (size_t i = 0; i < got.size(); ++i) {
    // The stamp leads the line and stol stops at the space after it. The adds happen with the
    // clock at 1000 and the write at 6000, so a stamp from 1000 to 5999 was taken at the add.
    EXPECT_TRUE(got[i].ends_with(i == 0 ? " < b" : " > c")) << got[i];
    EXPECT_GE(std::stol(got[i]), 1000);
    EXPECT_LT(std::stol(got[i]), 6000);
  }
  // Opening the same path again empties the file, so the two earlier lines are gone and "> d"
  // would be the only one.
  ASSERT_TRUE(trace().open(path, false));
  lines.add("> d");
  lines.flush();
  EXPECT_TRUE(readlines(path).empty());
}

}  // namespace
