/*
 * Tests the text channel that drives the simulated station, from the bottom up. One table feeds
 * single lines to the parser, one test applies ready-made commands, and the fixture tests send
 * bytes through a real FIFO. There a line is read when the channel is polled, then parsed and
 * applied to the station or the game port, and a refused line leaves a diagnostic. The station,
 * the game port and the channel share state through references, so each test checks the effect on
 * the first two and not only the channel's answers.
 */
#include "driver/sim/simcontrol.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "driver/dcc.h"
#include "driver/driverfixture.h"

namespace {

using Kind = SimCommand::Kind;

// For a line that must be refused only the first two fields count: the test returns before it
// compares kind, n and value.
struct LineCase {
  std::string line;
  bool good;
  Kind kind = Kind::none;
  int n = 0;
  int value = 0;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << '"' << c.line << '"'; }

class Line : public ::testing::TestWithParam<LineCase> {};

TEST_P(Line, ParsesAsExpected) {
  std::string why;
  const auto command = parsesimcontrol(GetParam().line, why);
  // This has to be fatal: past it, a missing command is known to be an expected refusal, and the
  // dereferences below are known to have a value.
  ASSERT_EQ(command.has_value(), GetParam().good) << why;
  if (!command) {
    EXPECT_FALSE(why.empty());
    return;
  }
  EXPECT_EQ(command->kind, GetParam().kind);
  EXPECT_EQ(command->n, GetParam().n);
  EXPECT_EQ(command->value, GetParam().value);
}

// The pairs mark the limits: throttles and buttons run from 1 to 8, CVs from 1 to 1024, throttle
// values to 65535 and CV values to 255. "off" parses to the value 256, and a blank line is good
// but carries Kind::none.
INSTANTIATE_TEST_SUITE_P(
    Commands, Line,
    ::testing::Values(
        LineCase{"throttle 1 0", true, Kind::throttle, 1, 0},
        LineCase{"throttle 8 65535", true, Kind::throttle, 8, 65535},
        LineCase{"throttle 3 off", true, Kind::throttle, 3, 256},
        LineCase{"  throttle\t2   100 \r", true, Kind::throttle, 2, 100},
        LineCase{"button 1 0", true, Kind::button, 1, 0},
        LineCase{"button 8 1", true, Kind::button, 8, 1},
        LineCase{"emergency", true, Kind::emergency}, LineCase{"cv 1 0", true, Kind::cv, 1, 0},
        LineCase{"cv 1024 255", true, Kind::cv, 1024, 255},
        LineCase{"decoder on", true, Kind::decoder, 0, 1},
        LineCase{"decoder off", true, Kind::decoder, 0, 0}, LineCase{"", true, Kind::none},
        LineCase{" \r", true, Kind::none}, LineCase{"throttle 0 5", false},
        LineCase{"throttle 9 5", false}, LineCase{"throttle 1 65536", false},
        LineCase{"throttle 1 -1", false}, LineCase{"throttle 1 +5", false},
        LineCase{"throttle 1 0x10", false}, LineCase{"throttle 1 99999999999999999999", false},
        LineCase{"throttle 1", false}, LineCase{"throttle 1 5 6", false},
        LineCase{"throttle x off", false}, LineCase{"button 1 2", false},
        LineCase{"button 0 1", false}, LineCase{"cv 0 1", false}, LineCase{"cv 1025 1", false},
        LineCase{"cv 1 256", false}, LineCase{"decoder maybe", false}, LineCase{"decoder", false},
        LineCase{"emergency now", false}, LineCase{"Throttle 1 5", false},
        LineCase{"jump", false}));

TEST(SimCommandApply, ReachesTheStationAndTheGamePort) {
  GamePort ports;
  SimStation sim(ports);
  applysimcommand({Kind::throttle, 8, 700}, sim, ports);
  applysimcommand({Kind::button, 1, 1}, sim, ports);
  applysimcommand({Kind::cv, 1024, 255}, sim, ports);
  applysimcommand({Kind::decoder, 0, 0}, sim, ports);
  applysimcommand({Kind::emergency}, sim, ports);
  // Command lines count throttles and buttons from 1, the game port from 0, so throttle 8 arrives
  // in reading 7.
  EXPECT_EQ(ports.reading(7), 700);
  EXPECT_TRUE(ports.button(0));
  EXPECT_EQ(sim.decoder().cv(1024), 255);
  EXPECT_FALSE(sim.decoderpresent());
  EXPECT_TRUE(sim.emergencyraised());
  applysimcommand({Kind::throttle, 8, 256}, sim, ports);
  EXPECT_EQ(ports.reading(7), 256);
}

class Channel : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    setdriver(&sim);
  }
  // Writes text through a writer of its own, as a test tool would, and closes it.
  void send(const std::string& text) {
    // Opening a FIFO for writing without blocking fails when nobody has it open for reading, so a
    // channel that is not listening fails the test instead of hanging it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
  }
  bool diagnosed(const std::string& text) {
    const auto& d = platform::diagnostics();
    return std::find(d.begin(), d.end(), text) != d.end();
  }

  // The order of these members matters: path is built from dir, sim refers to ports, and ctl
  // refers to both.
  std::string dir = tempdir();
  std::string path = dir + "/control";
  GamePort ports;
  SimStation sim{ports};
  SimControl ctl{sim, ports};
};

TEST_F(Channel, CommandsThroughTheFifoReachTheStation) {
  std::string why;
  ASSERT_TRUE(ctl.open(path, why)) << why;
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  // The last piece, "emer", has no newline yet, so it must wait and neither run nor be reported as
  // unknown.
  send("throttle 2 1234\nbutton 2 1\ncv 29 34\nbogus\x1b[2J\nemer");
  int16_t t[8];
  // Reading the throttles is what polls the channel here; button 2 comes back as bit 1, hence
  // 0x02.
  EXPECT_EQ(dccreadthrottles(t), 0x02);
  EXPECT_EQ(t[1], 1234);
  EXPECT_EQ(sim.decoder().cv(29), 34);
  // The escape character is shown as a question mark, so a bad line cannot send control codes to
  // whoever reads the diagnostics.
  EXPECT_TRUE(diagnosed("sim control: unknown command: bogus?[2J"));
  EXPECT_EQ(dcccheckemerg(), 0);

  // The first writer has gone; the rest of the line comes from the next one, read at
  // the next reading of the game port.
  send("gency\n");
  dccreadthrottles(t);
  EXPECT_EQ(dcccheckemerg(), 1);
  dccmode(0);
  EXPECT_EQ(dcccheckemerg(), 0);
}

TEST_F(Channel, ALineTooLongIsDroppedWhole) {
  std::string why;
  ASSERT_TRUE(ctl.open(path, why)) << why;
  send(std::string(SimControl::maxline + 10, '7') + " throttle 1 5\nthrottle 1 6\n");
  ctl.poll();
  EXPECT_EQ(ports.reading(0), 6);
  // The diagnostic quotes the first 60 characters only, followed by dots.
  EXPECT_TRUE(diagnosed("sim control: line too long: " + std::string(60, '7') + "..."));
}

TEST_F(Channel, OpensAFifoThatIsAlreadyThere) {
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  std::string why;
  ASSERT_TRUE(ctl.open(path, why)) << why;
  // Both lines are applied in order within one poll: "off" sets 256, then 9 replaces it.
  send("throttle 5 off\nthrottle 5 9\n");
  ctl.poll();
  EXPECT_EQ(ports.reading(4), 9);
}

TEST_F(Channel, RefusesWhatIsNotAFifo) {
  { std::ofstream(path) << "throttle 1 5\n"; }
  std::string why;
  EXPECT_FALSE(ctl.open(path, why));
  EXPECT_EQ(why, "not a FIFO");
  // A directory exists as well but is no FIFO, and after both refusals the channel must still
  // count as closed.
  EXPECT_FALSE(ctl.open(dir, why));
  EXPECT_FALSE(ctl.isopen());
}

TEST_F(Channel, RefusesAPathThatCannotBeCreated) {
  std::string why;
  EXPECT_FALSE(ctl.open(dir + "/missing/control", why));
  EXPECT_EQ(why, "cannot create the FIFO: No such file or directory");
  ctl.poll();  // a channel that is not open reads nothing
  EXPECT_EQ(ports.reading(0), 256);
}

}  // namespace
