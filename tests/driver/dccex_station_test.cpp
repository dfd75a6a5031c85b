#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <tuple>

#include "driver/dcc.h"
#include "driver/dccex/station.h"
#include "driver/dccexfake.h"
#include "driver/driverfixture.h"
#include "platform/waiters.h"

namespace {

using namespace std::chrono_literals;
using Over = FakeDccEx::Over;
using Firmware = FakeDccEx::Firmware;
using Lines = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// The station's waits scaled down as the fake's are.
dccex::Timing fast() {
  dccex::Timing t;
  t.boot = 3s;
  t.programming = 3s;
  t.reconnect = 50ms;
  t.settle = 300ms;
  t.currents = 20ms;
  t.alive = 50ms;
  t.silence = 400ms;
  t.gap = 5ms;
  return t;
}

Firmware release(const std::string& text) {
  Firmware f;
  f.release = text;
  return f;
}

// A raw driver call, for the functions whose wrapper gives no result.
int raw(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0) {
  Regs r = regs(ax, bx, cx);
  int70(r);
  return static_cast<int16_t>(r.ax);
}

size_t count(const Lines& lines, const std::string& prefix) {
  return static_cast<size_t>(std::count_if(
      lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
}

// The station connected to a fake over a pty or TCP, as the dcc wrappers' backend;
// locomotive 4 runs at 14 speed steps.
class Station : public DriverTest {
 protected:
  void connect(Over over, Firmware firmware = {}, dccex::Timing timing = fast()) {
    fake = std::make_unique<FakeDccEx>(over, firmware);
    station = std::make_unique<dccex::Station>(fake->target(), ports, timing);
    station->onnotice = [this](const std::string& text) { notices.push_back(text); };
    station->fourteensteps([](int address) { return address == 4; });
    ASSERT_TRUE(station->start());
    setdriver(station.get());
    ASSERT_TRUE(fake->waitfor("<s>"));
    // The station answers each "<s>" that reached it before it had booted.
    fencedquietly();
    fake->clear();
  }
  void TearDown() override {
    setdriver(nullptr);
    station.reset();
    fake.reset();
    DriverTest::TearDown();
  }
  // What the station received up to and including a fence command sent last.
  Lines upto(const std::string& fence) {
    EXPECT_TRUE(fake->waitfor([&](const Lines& got) { return has(got, fence); }));
    return fake->received();
  }
  // An accessory command as a fence: it has no reply and changes nothing we test
  // (before 4.2 in the 3-argument form).
  Lines fenced() {
    dccsetacc(511, 7, 1);
    return before("<a 511 3 1");
  }
  // The same without a driver call of the test's own, for the trace's sake.
  Lines fencedquietly() {
    Regs r = regs(0x2101, 511, 7);
    station->call(r);
    return before("<a 511 3 1");
  }
  static bool has(const Lines& got, const std::string& prefix) {
    return std::any_of(got.begin(), got.end(),
                       [&](const std::string& l) { return l.starts_with(prefix); });
  }
  // What the station received before the fence, the questions left out; the fake's
  // record starts afresh, so that the next fence is waited for anew.
  Lines before(const std::string& fence) {
    Lines got = upto(fence);
    fake->clear();
    got.erase(std::find_if(got.begin(), got.end(),
                           [&](const std::string& l) { return l.starts_with(fence); }),
              got.end());
    for (const char* question : {"<JI>", "<#>", "<JG>"}) std::erase(got, question);
    return got;
  }
  bool emergency() {
    return eventually([] { return dcccheckemerg() == 1; });
  }
  // No emergency: the station's answers come in order, so once a programming answer
  // is back everything before it has been read. Two CVs, so that neither is answered
  // from the value kept of the last.
  bool calm() {
    dccverifyDCV(0, 3);
    dccverifyDCV(1, 0);
    return dcccheckemerg() == 0;
  }
  void operate() {
    dccmode(0);
    dccmode(1);
    ASSERT_TRUE(eventually([&] { return fake->mainon(); }));
  }

  GamePort ports;
  std::unique_ptr<FakeDccEx> fake;
  std::unique_ptr<dccex::Station> station;
  Lines notices;
};

std::string linkname(Over over) { return over == Over::pty ? "usb" : "tcp"; }
std::string releasename(const std::string& r) { return "V" + r.substr(0, 1); }

// Both links, both release families.
using Setup = std::tuple<Over, std::string>;
class Stations : public Station, public ::testing::WithParamInterface<Setup> {
 protected:
  Over over() const { return std::get<0>(GetParam()); }
  Firmware firmware() const { return release(std::get<1>(GetParam())); }
  bool modern() const { return std::get<1>(GetParam())[0] == '5'; }
  // Operate's power lines: before 4.2 the programming track goes off first, since a
  // shared fault pin switches the main off with it.
  Lines operating(Lines before = {}) const {
    for (const char* line :
         modern() ? std::array{"<1 MAIN>", "<0 PROG>"} : std::array{"<0 PROG>", "<1 MAIN>"})
      before.push_back(line);
    return before;
  }
};

std::string setupname(const ::testing::TestParamInfo<Setup>& info) {
  return linkname(std::get<0>(info.param)) + releasename(std::get<1>(info.param));
}

#define STATIONS(suite)                                                                \
  INSTANTIATE_TEST_SUITE_P(Links, suite,                                               \
                           ::testing::Combine(::testing::Values(Over::pty, Over::tcp), \
                                              ::testing::Values("4.0.2", "5.4.0")),    \
                           setupname)

// --- Start: a station boots before it answers -----------------------------------------

class Boot : public Stations {};

// Over USB the opening resets the board; over the network nothing listens yet.
TEST_P(Boot, TheStationIsAskedEverySecondUntilItHasBooted) {
  Firmware f = firmware();
  f.boot_seconds = 1.3;
  fake = std::make_unique<FakeDccEx>(over(), f);
  station = std::make_unique<dccex::Station>(fake->target(), ports, fast());
  std::vector<int> waited;
  const auto begun = Clock::now();
  ASSERT_TRUE(station->start([&](int seconds) { waited.push_back(seconds); }));
  const auto took = Clock::now() - begun;
  EXPECT_GE(took, 1200ms);
  // Once a second: about 1.5 s here, longer on a busy machine.
  ASSERT_FALSE(waited.empty());
  EXPECT_LE(waited.size(), static_cast<size_t>(took / 1s));
  for (size_t i = 0; i < waited.size(); ++i) EXPECT_EQ(waited[i], static_cast<int>(i + 1));
  setdriver(station.get());
  // The answers to the "<s>" that waited in the board's buffer are no restart.
  EXPECT_TRUE(calm());
  if (over() == Over::pty) {
    EXPECT_GE(count(fake->received(), "<s>"), 2u);
  }
}

TEST_P(Boot, AStationStillBootingAtTheLimitIsNone) {
  Firmware f = firmware();
  f.boot_seconds = 2;
  fake = std::make_unique<FakeDccEx>(over(), f);
  dccex::Timing t = fast();
  t.boot = 300ms;
  dccex::Station s(fake->target(), ports, t);
  EXPECT_FALSE(s.start());
  EXPECT_FALSE(s.connected());
}

STATIONS(Boot);

// A board whose USB port does not reset it (an ESP32) answers at once once booted.
TEST_F(Station, AStationThatKeepsRunningWhenItsPortOpensAnswersAtOnce) {
  Firmware f;
  f.boot_seconds = 0.5;
  f.reset_on_open = false;
  fake = std::make_unique<FakeDccEx>(Over::pty, f);
  ASSERT_TRUE(eventually([&] { return !fake->booting(); }));
  station = std::make_unique<dccex::Station>(fake->target(), ports, fast());
  const auto begun = Clock::now();
  ASSERT_TRUE(station->start());
  EXPECT_LT(Clock::now() - begun, 450ms);
}

TEST_F(Station, NoAnswerWithinTheTimeFailsAfterAskingAgain) {
  fake = std::make_unique<FakeDccEx>(Over::pty);
  fake->silent(true);
  dccex::Timing t = fast();
  t.boot = 150ms;
  dccex::Station s(fake->target(), ports, t);
  EXPECT_FALSE(s.start());
  EXPECT_TRUE(fake->waitfor([](const Lines& got) { return count(got, "<s>") >= 2; }));
  // The line was open: nothing but the station's silence to tell.
  EXPECT_EQ(dccex::noanswer(fake->target(), s.failure()),
            "no DCC-EX station answered on " + fake->target().text);
}

TEST_F(Station, NobodyListeningFailsWithTheTarget) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  close(fd);  // the port is free again: nothing listens there
  dccex::Target target;
  std::string why;
  ASSERT_TRUE(dccex::parsetarget("127.0.0.1:" + std::to_string(ntohs(a.sin_port)), target, why));
  dccex::Timing t = fast();
  t.boot = 100ms;
  dccex::Station s(target, ports, t);
  EXPECT_FALSE(s.start());
  EXPECT_EQ(dccex::noanswer(target, s.failure()), "no DCC-EX station answered on " + target.text +
                                                      " (" + target.text + ": Connection refused)");
  EXPECT_EQ(dccex::waitingfor(target, 60s), "waiting up to 60 s for the DCC-EX station on " +
                                                target.text + " to start and answer <s>");
}

TEST_F(Station, ARegularFileIsNoStation) {
  const std::string path = tempdir() + "/ttyFILE";
  std::ofstream(path) << "<iDCC-EX V-5.0.0>\n";
  dccex::Target target;
  std::string why;
  ASSERT_TRUE(dccex::parsetarget(path, target, why));
  dccex::Timing t = fast();
  t.boot = 100ms;
  dccex::Station s(target, ports, t);
  EXPECT_FALSE(s.start());
  EXPECT_EQ(s.failure(), path + ": not a serial device");
}

// The commonest reason on Linux: the user is not in the group that owns the port. The
// operator is told why, not only that no station answered.
TEST_F(Station, APortThatCannotBeOpenedSaysWhy) {
  dccex::Target target;
  std::string why;
  ASSERT_TRUE(dccex::parsetarget(tempdir() + "/ttyNONE", target, why));
  dccex::Timing t = fast();
  t.boot = 100ms;
  dccex::Station s(target, ports, t);
  EXPECT_FALSE(s.start());
  EXPECT_EQ(dccex::noanswer(target, s.failure()), "no DCC-EX station answered on " + target.text +
                                                      " (" + target.text +
                                                      ": No such file or directory)");
}

// --- The driver calls as protocol lines ------------------------------------------------

struct MapCase {
  const char* name;
  std::function<int()> calls;  // returns the last call's AX
  Lines lines;
  int ax = 0;
  // What the station gets when the link thread has not written the first speed yet:
  // the newer speed takes its place.
  std::optional<Lines> taken = std::nullopt;
};

void PrintTo(const MapCase& c, std::ostream* os) { *os << c.name; }

class Mapping : public Station, public ::testing::WithParamInterface<MapCase> {};

// Locomotive 3 is registered at 28 steps, 4 at 14 steps, 9 is not registered.
TEST_P(Mapping, SendsTheProtocolLines) {
  connect(Over::tcp);
  dccactivate(2, 3);
  dccactivate(1, 4);
  EXPECT_EQ(GetParam().calls(), GetParam().ax);
  const Lines got = fenced();
  if (GetParam().taken && got == *GetParam().taken) return;
  EXPECT_EQ(got, GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, Mapping,
    ::testing::Values(
        MapCase{"ModeOff", [] { return raw(0x0000); }, {"<0>"}},
        MapCase{"ModeOperate", [] { return raw(0x0001); }, {"<1 MAIN>", "<0 PROG>"}},
        MapCase{"ModeService", [] { return raw(0x0002); }, {"<0 MAIN>", "<1 PROG>"}},
        MapCase{"ModeUnknown", [] { return raw(0x0003); }, {}, -1},
        MapCase{"Activate", [] { return dccactivate(2, 5); }, {}},
        MapCase{"Deactivate", [] { return dccdeactivate(3); }, {"<- 3>"}},
        MapCase{"Stop", [] { return dccsetspeed(0, 3); }, {"<t 3 0 0>"}},
        MapCase{"EmergencyStop", [] { return dccsetspeed(2, 3); }, {"<t 3 -1 0>"}},
        MapCase{"FirstStep", [] { return dccsetspeed(4, 3); }, {"<t 3 5 0>"}},
        MapCase{"FifthStep", [] { return dccsetspeed(8, 3); }, {"<t 3 23 0>"}},
        MapCase{"TopStep", [] { return dccsetspeed(31, 3); }, {"<t 3 126 0>"}},
        MapCase{"SpeedCodeTooBig", [] { return dccsetspeed(32, 3); }, {}, -1},
        MapCase{"DirectionKeepsSpeed",
                [] {
                  dccsetspeed(13, 3);
                  return dccsetdir(-1, 3);
                },
                {"<t 3 45 0>", "<t 3 45 1>"},
                0,
                Lines{"<t 3 45 1>"}},
        // 14 steps: code 8 is step 3 of 14, not step 5 of 28; bit 0 is the light.
        MapCase{"FourteenThirdStep", [] { return dccsetspeed(8, 4); }, {"<t 4 27 0>"}},
        MapCase{"FourteenWithLight", [] { return dccsetspeed(9, 4); }, {"<t 4 27 0>", "<F 4 0 1>"}},
        MapCase{"FourteenLightOnce",
                [] {
                  dccsetspeed(13, 4);
                  return dccsetspeed(31, 4);
                },
                {"<t 4 45 0>", "<F 4 0 1>", "<t 4 126 0>"},
                0,
                Lines{"<t 4 126 0>", "<F 4 0 1>"}},
        MapCase{"FourteenDark", [] { return dccsetspeed(30, 4); }, {"<t 4 126 0>"}},
        MapCase{"F1", [] { return dccsetfunction(1, 0, 3); }, {"<F 3 1 1>"}},
        MapCase{"F4Off", [] { return dccsetfunction(0, 3, 3); }, {"<F 3 4 0>"}},
        MapCase{"Light", [] { return dccsetfunction(1, 4, 3); }, {"<F 3 0 1>"}},
        MapCase{"PulseValueIsOn", [] { return dccsetfunction(2, 4, 3); }, {"<F 3 0 1>"}},
        MapCase{"NoSuchFunction", [] { return dccsetfunction(1, 5, 3); }, {}, -1},
        MapCase{"NotRegistered", [] { return dccsetspeed(13, 9); }, {}},
        MapCase{"AddressZero", [] { return dccsetspeed(4, 0); }, {}},
        MapCase{"AddressZeroStop", [] { return dccsetspeed(2, 0); }, {"<!>"}},
        MapCase{"Address128", [] { return raw(0x0C04, 128); }, {}, -1},
        MapCase{"Accessory", [] { return dccsetacc(300, 5, 1); }, {"<a 300 2 1 1>"}},
        MapCase{"AccessoryFirst", [] { return dccsetacc(0, 0, 0); }, {"<a 0 0 0 0>"}},
        MapCase{"AccessoryTooHigh", [] { return dccsetacc(512, 0, 1); }, {}, -1},
        MapCase{"AccessoryNoOutput", [] { return dccsetacc(1, 8, 1); }, {}, -1},
        MapCase{"MainTrackWrite", [] { return raw(0x3C05, 0, 3); }, {"<w 3 1 5>"}},
        MapCase{"MainTrackLastCV", [] { return raw(0x3CFF, 1023, 3); }, {"<w 3 1024 255>"}},
        MapCase{"MainTrackCabZero", [] { return raw(0x3C05, 0, 0); }, {}, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Shorts ------------------------------------------------------------------------------

struct ShortCase {
  const char* name;
  Over over;
  Firmware firmware;
};

void PrintTo(const ShortCase& c, std::ostream* os) { *os << c.name; }

Firmware shield(const char* r, bool faultpin, bool serialonly = true) {
  Firmware f = release(r);
  f.fault_pin = faultpin;
  f.diagnostics_on_serial_only = serialonly;
  return f;
}

class Shorts : public Station, public ::testing::WithParamInterface<ShortCase> {};

// A short is one emergency however long it lasts; the next one is another.
TEST_P(Shorts, AreAnEmergencyEach) {
  connect(GetParam().over, GetParam().firmware);
  const bool polled = dccex::parserelease("V-" + GetParam().firmware.release).currents();
  const auto polls = [&](size_t n) {
    return !polled || fake->waitfor([&](const Lines& got) { return count(got, "<JI>") >= n; });
  };
  operate();
  fake->clear();
  fake->shortcircuit(true);
  EXPECT_TRUE(emergency());
  EXPECT_TRUE(polls(3));
  EXPECT_TRUE(calm());
  fake->shortcircuit(false);
  fake->clear();
  EXPECT_TRUE(polls(2));
  fake->shortcircuit(true);
  EXPECT_TRUE(emergency());
}

INSTANTIATE_TEST_SUITE_P(
    Boards, Shorts,
    ::testing::Values(
        // The overload diagnostic reaches the USB port, the current poll every link.
        ShortCase{"UsbOverloadText", Over::pty, shield("4.0.2", false)},
        ShortCase{"UsbFaultPin", Over::pty, shield("5.4.0", true)},
        ShortCase{"TcpCurrents4", Over::tcp, shield("4.2.20", false)},
        ShortCase{"TcpCurrentsFaultPin", Over::tcp, shield("5.4.0", true)},
        ShortCase{"TcpBridgeOfASerialStation", Over::tcp, shield("4.0.2", false, false)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Station, A4_0StationIsNotAskedForCurrents) {
  connect(Over::tcp, release("4.0.2"));
  EXPECT_TRUE(calm());
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(count(fake->received(), "<JI>"), 0u);
}

// --- Programming --------------------------------------------------------------------------

class Programming : public Stations {
 protected:
  void SetUp() override {
    Station::SetUp();
    connect(over(), firmware());
    dccmode(0);
    dccmode(2);
  }
};

// The forms with a callback: a 4.0 station knows no "<R cv>" and answers "<W cv
// value>" in the old form.
TEST_P(Programming, DirectModeWritesVerifiesAndReads) {
  const auto begun = Clock::now();
  EXPECT_EQ(dccwriteDCV(0, 7), 0);
  EXPECT_EQ(fake->cv(1), 7);
  EXPECT_EQ(dccverifyDCV(0, 7), 1);
  EXPECT_EQ(dccscanDCVhint(28, static_cast<char>(0xFE)), 6);
  EXPECT_EQ(dccverifyDCV(28, 8), 0);
  EXPECT_LT(Clock::now() - begun, 1s);
  EXPECT_EQ(fenced(),
            (Lines{"<0>", "<0 MAIN>", "<1 PROG>", "<W 1 7 0 0>", "<V 1 7>", "<R 29 0 0>"}));
}

TEST_P(Programming, PagedModeWorksInDirectModeOnTheSameCV) {
  fake->setcv(29, 14);
  EXPECT_EQ(dccwritePCV(28, 15), 0);
  EXPECT_EQ(dccverifyPCV(28, 15), 1);
  EXPECT_EQ(dccscanPCVhint(28, 0), 15);
  EXPECT_EQ(dccscanPRCVhint(28, 0), 15);
  EXPECT_EQ(fake->cv(29), 15);
}

TEST_P(Programming, RegisterModeUsesThePhysicalRegisters) {
  fake->setcv(7, 20);
  EXPECT_EQ(dccwritereg(4, 2), 0);
  EXPECT_EQ(fake->cv(29), 2);
  EXPECT_EQ(dccverifyCV(6, 20), 1);
  EXPECT_EQ(dccwritereg(8, 1), -1);
  EXPECT_EQ(dccverifyCV(8, 1), -1);
}

// No decoder acknowledging is "no match"; only a failing programming track is FFFFh.
TEST_P(Programming, NoDecoderIsNoMatchAndATrackFailureIsAnError) {
  fake->decoder(false);
  EXPECT_EQ(dccverifyDCV(0, 3), 0);
  EXPECT_EQ(dccverifyCV(0, 3), 0);
  EXPECT_EQ(dccscanDCVhint(0, 0), -1);
  EXPECT_EQ(dccwriteDCV(0, 4), -1);
  EXPECT_EQ(fake->cv(1), 3);
  fake->decoder(true);
  for (const int failure : {-2, -3}) {
    fake->trackfailure(failure);
    EXPECT_EQ(dccverifyDCV(1, 3), -1) << failure;
    EXPECT_EQ(dccscanDCVhint(1, 0), -1) << failure;
  }
  fake->trackfailure(0);
  fake->anotherclientprogramming(true);
  EXPECT_EQ(dccverifyDCV(0, 3), -1);
  EXPECT_EQ(dccverifyDCV(1024, 3), -1);  // no CV 1025: not sent
}

// The acknowledgement test writes and verifies the page register, which the station
// does not have: it answers whether a decoder acknowledges at all.
TEST_P(Programming, ThePageRegisterTellsWhetherADecoderAnswers) {
  EXPECT_EQ(dccwritereg(5, 1), 0);
  EXPECT_EQ(dccverifyCV(5, 1), 1);
  EXPECT_EQ(dccverifyCV(5, 1), 1);
  fake->decoder(false);
  EXPECT_EQ(dccverifyCV(5, 1), 0);
  fake->decoder(true);
  EXPECT_EQ(dccwritereg(5, 2), 0);
  EXPECT_EQ(dccverifyCV(5, 1), 0);
  EXPECT_EQ(dccverifyCV(5, 2), 1);
  EXPECT_EQ(count(fenced(), "<V 1 3>"), 5u);
}

// A register-mode read verifies value after value; the station reads the byte at the
// first wrong guess, and the later guesses are answered from what it reported.
TEST_P(Programming, ARegisterReadAsksTheStationOnce) {
  fake->setcv(7, 200);
  const auto begun = Clock::now();
  dccverifyCV(6, 10);  // the warm-up
  int found = -1;
  for (int i = 0; i < 256 && found < 0; ++i)
    if (dccverifyCV(6, static_cast<char>(i)) != 0) found = i;
  EXPECT_EQ(found, 200);
  EXPECT_LT(Clock::now() - begun, 2s);  // 200 bit-wise reads would take 8 s
  // A write makes the station asked again.
  EXPECT_EQ(dccwritereg(6, 20), 0);
  EXPECT_EQ(dccverifyCV(6, 20), 1);
  EXPECT_EQ(fenced(),
            (Lines{"<0>", "<0 MAIN>", "<1 PROG>", "<V 7 10>", "<W 7 20 0 0>", "<V 7 20>"}));
}

STATIONS(Programming);

TEST_F(Station, AProgrammingCallGivesUpAfterItsTime) {
  dccex::Timing t = fast();
  t.programming = 200ms;
  connect(Over::tcp, {}, t);
  fake->programminghangs(true);
  const auto begun = Clock::now();
  EXPECT_EQ(dccverifyDCV(0, 3), -1);
  EXPECT_EQ(dccscanDCVhint(0, 0), -1);
  EXPECT_GE(Clock::now() - begun, 400ms);
  fake->programminghangs(false);
  EXPECT_EQ(dccverifyDCV(0, 3), 1);
}

// --- Power reports -------------------------------------------------------------------------

class Power : public Stations {};

TEST_P(Power, AsTheConsoleAskedIsNoEmergency) {
  connect(over(), firmware());
  for (const uint16_t mode : {1, 0, 1, 1, 2, 0, 1}) raw(mode);
  EXPECT_TRUE(calm());
  dccmode(0);  // the console switched off: an emergency not yet taken is dealt with
  fake->poweroff();
  EXPECT_TRUE(calm());
}

// Reports that follow the console's own power commands hide no switch-off elsewhere.
TEST_P(Power, MainTrackOffFromElsewhereIsAnEmergency) {
  connect(over(), firmware());
  operate();
  dccmode(1);
  fenced();
  fake->poweroff();
  EXPECT_TRUE(emergency());
  EXPECT_TRUE(calm());
}

STATIONS(Power);

TEST_F(Station, BroadcastsOfOtherClientsAreDropped) {
  connect(Over::tcp);
  fake->broadcast("<l 7 0 130 0>\n<* hello *>\n<v 2 99>\n<r 1 3>\n<r12|3|1 9>\njunk\n");
  EXPECT_TRUE(calm());
  EXPECT_EQ(dccverifyDCV(0, 3), 1);
}

// --- A station that starts afresh, a lost link ----------------------------------------------

class Restart : public Stations {};

// Over USB the banner comes unasked; over the network the connection breaks first.
// Either way the station has forgotten everything: once the operator has ended the
// emergency, it gets the locomotives, their functions and the power again.
TEST_P(Restart, IsAnEmergencyAndTheLayoutGoesBackOnceItIsEnded) {
  Firmware f = firmware();
  f.boot_seconds = 0.2;  // within the silence that makes it lost
  connect(over(), f);
  dccactivate(2, 3);
  dccsetspeed(13, 3);
  dccsetfunction(1, 4, 3);
  operate();
  ASSERT_EQ(fake->locos(), 1u);
  fenced();
  fake->clear();
  fake->reset();
  EXPECT_TRUE(emergency());
  ASSERT_TRUE(eventually([&] { return station->connected() && !fake->booting(); }));
  EXPECT_EQ(dccsetspeed(2, 3), 0);  // the emergency stop reaches the station at once
  // A dropped network client may have left the station running: it is stopped, with
  // the power as the console last asked for it (here still operate).
  const Lines reconnected = fenced();
  EXPECT_EQ(fake->mainon(), over() == Over::tcp);
  EXPECT_EQ(std::count(reconnected.begin(), reconnected.end(), "<!>"), over() == Over::tcp);
  fake->clear();
  dccmode(0);
  dccmode(1);
  const Lines got = fenced();
  EXPECT_EQ(got, operating({"<0>", "<t 3 -1 0>", "<F 3 0 1>"}));
  EXPECT_TRUE(fake->mainon());
  EXPECT_TRUE(calm());
  // The operator is told why the trains stopped.
  if (over() == Over::pty)
    EXPECT_EQ(notices, Lines{"DCC-EX station restarted"});
  else
    EXPECT_EQ(notices, (Lines{"DCC-EX station lost: trying again every second",
                              "DCC-EX station answers again"}));
}

STATIONS(Restart);

TEST_F(Station, LostConnectionIsAnEmergencyAndTheLayoutGoesBackOnceItIsEnded) {
  connect(Over::tcp);
  dccactivate(2, 3);
  dccsetspeed(13, 3);
  dccsetfunction(1, 4, 3);
  operate();
  fenced();
  fake->accept(false);
  fake->drop();
  EXPECT_TRUE(emergency());
  EXPECT_FALSE(station->connected());
  EXPECT_EQ(notices, Lines{"DCC-EX station lost: trying again every second"});
  EXPECT_EQ(dccsetspeed(2, 3), -1);  // not sent, kept
  EXPECT_EQ(dccverifyDCV(0, 3), -1);
  dccmode(0);
  dccmode(1);  // the operator ended the emergency while the link was down
  fake->clear();
  fake->accept(true);
  ASSERT_TRUE(eventually([&] { return station->connected(); }));
  EXPECT_EQ(fake->connections(), 2);
  EXPECT_EQ(dcccheckemerg(), 0);  // the first call after the reconnect sends the layout
  EXPECT_EQ(fenced(), (Lines{"<s>", "<t 3 -1 0>", "<F 3 0 1>", "<1 MAIN>", "<0 PROG>"}));
  EXPECT_EQ(notices, (Lines{"DCC-EX station lost: trying again every second",
                            "DCC-EX station answers again"}));
}

TEST_F(Station, APtyThatGoesAwayIsAnEmergency) {
  connect(Over::pty);
  fake->drop();
  EXPECT_TRUE(emergency());
  EXPECT_EQ(dcccheckemerg(), 0);
}

// --- Bursts on a small board ----------------------------------------------------------------

class Bursts : public Stations {};

// Service mode releases and registers again every locomotive: an Uno or Mega takes
// one command per pass from its 64-byte buffer, and loses none of them. A direction
// and the speed after it may travel as one line, never across the release.
TEST_P(Bursts, ReachASmallBoardWhole) {
  Firmware f = firmware();
  f.loop_pass = 2ms;
  connect(over(), f);
  constexpr int n = 30;
  for (int a = 10; a < 10 + n; ++a) {
    dccactivate(2, static_cast<char>(a));
    dccsetdir(-1, static_cast<char>(a));
    dccsetfunction(1, 4, static_cast<char>(a));
  }
  for (int a = 10; a < 10 + n; ++a) dccdeactivate(static_cast<char>(a));
  for (int a = 10; a < 10 + n; ++a) {
    dccactivate(2, static_cast<char>(a));
    dccsetdir(-1, static_cast<char>(a));
    dccsetspeed(13, static_cast<char>(a));
    dccsetfunction(1, 4, static_cast<char>(a));
  }
  const Lines got = fenced();
  // Every line but the few that a held-up test process reads together from a 4.0.x on
  // the network (which takes one command per read).
  const size_t lost = fake->sharedreads();
  EXPECT_LE(lost, 3u);
  EXPECT_GE(count(got, "<t ") + count(got, "<F ") + count(got, "<- ") + lost, 5u * n);
  EXPECT_LE(count(got, "<t "), 3u * n);
  EXPECT_LE(count(got, "<F "), 2u * n);
  EXPECT_LE(count(got, "<- "), 1u * n);
  if (lost == 0) {
    EXPECT_EQ(fake->locos(), size_t(n));
  }
}

STATIONS(Bursts);

// --- The locomotive limit ----------------------------------------------------------------------

class Limit : public Stations {};

TEST_P(Limit, ALocomotiveRefusedIsToldOnceAndTheOthersRunOn) {
  Firmware f = firmware();
  f.max_locos = 2;
  connect(over(), f);
  ASSERT_TRUE(calm());  // its answer comes after that of the "<#>" asked at the start
  for (const char a : {3, 5, 6}) dccactivate(2, a);
  EXPECT_EQ(dccsetspeed(13, 3), 0);
  EXPECT_EQ(dccsetspeed(13, 5), 0);
  EXPECT_EQ(dccsetspeed(13, 6), -1);
  EXPECT_EQ(dccsetfunction(1, 4, 6), 0);  // kept until the station takes it
  EXPECT_EQ(dccsetspeed(14, 6), -1);
  EXPECT_EQ(dccsetspeed(20, 3), 0);
  // No release before 5.6 says so: the size of the station's table tells.
  EXPECT_EQ(notices, Lines{"station has room for 2 locomotives: locomotive 6 left out"});
  // A released locomotive makes room.
  EXPECT_EQ(dccdeactivate(5), 0);
  EXPECT_EQ(dccsetspeed(15, 6), 0);
  const Lines got = fenced();
  EXPECT_EQ(Lines(got.end() - 3, got.end()), (Lines{"<- 5>", "<t 6 54 0>", "<F 6 0 1>"}));
  EXPECT_EQ(count(got, "<F 6"), 1u);
  EXPECT_EQ(notices.size(), 1u);
}

STATIONS(Limit);

// --- 28 speed steps at the station --------------------------------------------------------------

class Steps : public Station, public ::testing::WithParamInterface<const char*> {};

// The set-up's diagnostic reaches the USB port, once at every start.
TEST_P(Steps, AStationAt28StepsIsToldOnce) {
  Firmware f = release(GetParam());
  f.speed28 = true;
  connect(Over::pty, f);
  EXPECT_TRUE(eventually([&] {
    dcccheckemerg();
    return !notices.empty();
  }));
  fake->broadcast("<* 28 Speedsteps *>\n");
  EXPECT_TRUE(calm());
  EXPECT_EQ(notices, Lines{"station runs every locomotive at 28 speed steps"});
}

INSTANTIATE_TEST_SUITE_P(Releases, Steps, ::testing::Values("4.0.2", "5.4.0"),
                         [](const auto& info) { return releasename(info.param); });

// --- The trace and the game port -------------------------------------------------------------

TEST_F(Station, TheTraceShowsTheProtocolLinesWithTraceAll) {
  const std::string path = tempdir() + "/trace.txt";
  ASSERT_TRUE(trace().open(path, true));
  connect(Over::tcp);
  dccactivate(2, 3);
  dccsetspeed(13, 3);
  ASSERT_TRUE(fake->waitfor("<t 3 45 0>"));
  // A line of the link's own carries the console's time of the last call, and the
  // moments since (the test clock stands still meanwhile).
  const auto at = [](const Lines& lines, const std::string& text) {
    return std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.ends_with(" " + text) && std::stol(l) < 1000;
    });
  };
  EXPECT_TRUE(eventually([&] {
    dcccheckemerg();
    const Lines lines = readlines(path);
    return at(lines, "< <l 3 0 46 0>") != lines.end();
  }));
  const Lines lines = readlines(path);
  EXPECT_NE(at(lines, "> <t 3 45 0>"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "0 AH=0C AL=0D BL=03 -> AX=0000"), lines.end());
}

TEST_F(Station, WithoutTraceAllOnlyTheCallsAreTraced) {
  const std::string path = tempdir() + "/trace.txt";
  ASSERT_TRUE(trace().open(path, false));
  connect(Over::tcp);
  dccactivate(2, 3);
  clock.advance(5);
  dccsetspeed(13, 3);
  EXPECT_EQ(readlines(path),
            (Lines{"0 AH=0A AL=02 BL=03 -> AX=0000", "5 AH=0C AL=0D BL=03 -> AX=0000"}));
}

TEST_F(Station, TheGamePortAnswersTheThrottleCalls) {
  connect(Over::tcp);
  ports.setreading(2, 700);
  ports.setbutton(5, true);
  int polls = 0;
  station->onpoll = [&] { ++polls; };
  int16_t t[8];
  EXPECT_EQ(dccreadthrottles(t), 0x20);
  EXPECT_EQ(t[2], 700);
  EXPECT_EQ(t[0], 256);
  EXPECT_EQ(polls, 1);
}

// --- When things go wrong ------------------------------------------------------------------

struct LinkCase {
  const char* name;
  Over over;
  Firmware firmware;
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

Firmware keepsrunning(const char* r) {
  Firmware f = release(r);
  f.reset_on_open = false;  // an ESP32 on USB: reopening the port resets nothing
  return f;
}

class Dropped : public Station, public ::testing::WithParamInterface<LinkCase> {};

// The station stops nothing when a client drops: after the reconnect it is stopped
// at once, while the emergency stands, with the power the console asked for; the
// locomotives follow once the operator has ended the emergency.
TEST_P(Dropped, TheStationIsStoppedAgainOnTheReconnect) {
  connect(GetParam().over, GetParam().firmware);
  dccactivate(2, 3);
  dccsetspeed(31, 3);
  dccsetdir(-1, 3);
  operate();
  fenced();
  // A USB port that a hung link makes us reopen resets no ESP32.
  if (GetParam().over == Over::pty)
    fake->silent(true);
  else
    fake->drop();
  EXPECT_TRUE(emergency());
  fake->silent(false);
  EXPECT_EQ(fake->speedbyte(3) & 127, 127);  // it runs on meanwhile
  ASSERT_TRUE(eventually([&] { return station->connected(); }));
  ASSERT_TRUE(fake->waitfor("<!>"));
  EXPECT_EQ(fake->speedbyte(3), 128 + 1);
  EXPECT_TRUE(fake->mainon());
  const Lines got = fenced();
  const auto stop = std::find(got.begin(), got.end(), "<!>");
  EXPECT_EQ(count(Lines(stop, got.end()), "<t 3"), 0u);  // nothing restarts it
  dccmode(0);
  dccmode(1);
  EXPECT_TRUE(fake->waitfor("<t 3 126 1>"));
}

INSTANTIATE_TEST_SUITE_P(Links, Dropped,
                         ::testing::Values(LinkCase{"Tcp5", Over::tcp, release("5.4.0")},
                                           LinkCase{"Tcp4", Over::tcp, release("4.0.2")},
                                           LinkCase{"UsbWithoutReset", Over::pty,
                                                    keepsrunning("5.4.0")}),
                         [](const auto& info) { return std::string(info.param.name); });

class Hung : public Station, public ::testing::WithParamInterface<LinkCase> {};

// A station that answers nothing more (hung, or a link gone without a word) is noticed
// within the silence time by its unanswered questions: "<JI>" from 4.2.20, "<#>" before.
TEST_P(Hung, IsLostWithinTheSilenceTime) {
  connect(GetParam().over, GetParam().firmware);
  operate();
  const bool currents = dccex::parserelease("V-" + GetParam().firmware.release).currents();
  ASSERT_TRUE(
      fake->waitfor([&](const Lines& got) { return count(got, currents ? "<JI>" : "<#>") >= 3; }));
  const auto hung = Clock::now();
  fake->silent(true);
  EXPECT_TRUE(emergency());
  EXPECT_LT(Clock::now() - hung, 2s);  // silence 400 ms here, 1.5 s for real
  EXPECT_EQ(notices, Lines{"DCC-EX station lost: trying again every second"});
  fake->silent(false);
  EXPECT_TRUE(eventually([&] { return station->connected(); }));
  EXPECT_TRUE(eventually([&] {
    dcccheckemerg();
    return notices.size() == 2;
  }));
}

INSTANTIATE_TEST_SUITE_P(Releases, Hung,
                         ::testing::Values(LinkCase{"Tcp40", Over::tcp, release("4.0.2")},
                                           LinkCase{"Tcp42", Over::tcp, release("4.2.19")},
                                           LinkCase{"Tcp54", Over::tcp, release("5.4.0")},
                                           LinkCase{"Usb40", Over::pty, release("4.0.2")},
                                           LinkCase{"Usb54", Over::pty, release("5.4.0")}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Station, ALinkGoneWithoutAWordIsLost) {
  connect(Over::tcp);
  operate();
  fake->vanish();
  EXPECT_TRUE(emergency());
  EXPECT_FALSE(station->connected());
}

// The emergency of a full layout: "<!>" first, then every locomotive's stop, none
// waited for (the station echoes no state that did not change), none lost on a small
// board, and the console's calls return at once meanwhile.
class Emergency : public Stations {};

TEST_P(Emergency, OfAFullLayoutReachesTheStationAtOnce) {
  Firmware f = firmware();
  f.max_locos = 127;
  f.loop_pass = 2ms;
  connect(over(), f);
  ASSERT_TRUE(calm());
  for (int a = 1; a < 128; ++a) {
    dccactivate(2, static_cast<char>(a));
    dccsetspeed(10, static_cast<char>(a));
  }
  fenced();
  fake->clear();
  const auto begun = Clock::now();
  dccsetspeed(2, 0);
  for (int a = 1; a < 128; ++a) dccsetspeed(2, static_cast<char>(a));
  const auto returned = Clock::now() - begun;
  ASSERT_TRUE(fake->waitfor("<!>"));
  const auto stopped = Clock::now() - begun;
  // Within 100 ms on an idle machine (bench/dccex_emergency.py); waiting for each echo
  // took 100 ms a locomotive.
  EXPECT_LT(returned, 500ms);
  EXPECT_LT(stopped, 500ms);
  const Lines got = fenced();
  EXPECT_EQ(got.front(), "<!>");
  // A 4.0.x on the network takes one command per read: all but the few a held-up test
  // process read together.
  EXPECT_GE(count(got, "<t ") + fake->sharedreads(), 127u);
  EXPECT_LE(count(got, "<t "), 127u);
  EXPECT_LE(fake->sharedreads(), 3u);
  for (int a = 1; a < 128; ++a) EXPECT_EQ(fake->speedbyte(a), 1) << a;
}

STATIONS(Emergency);

// Calls that the station does not echo (a light, a locomotive standing, a silent
// station) return at once.
TEST_F(Station, NoCallWaitsForAnEchoThatDoesNotCome) {
  connect(Over::pty);
  dccactivate(2, 3);
  fake->silent(true);
  const auto begun = Clock::now();
  for (int i = 0; i < 20; ++i) {
    dccsetspeed(0, 3);
    dccsetfunction(i & 1, 4, 3);
    dccsetspeed(13, 3);
  }
  EXPECT_LT(Clock::now() - begun, 1s);  // waiting for each echo: 6 s
}

// A route's switches on a board that takes a command every 15 ms, and on 4.0.x over
// the network, which parses only the first command of every read.
struct BurstCase {
  const char* name;
  Over over;
  const char* release;
  std::chrono::milliseconds pass;
};

void PrintTo(const BurstCase& c, std::ostream* os) { *os << c.name; }

class Route : public Station, public ::testing::WithParamInterface<BurstCase> {};

TEST_P(Route, SwitchesAllReachTheStation) {
  Firmware f = release(GetParam().release);
  f.loop_pass = GetParam().pass;
  connect(GetParam().over, f);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(dccsetacc(100 + i, 1, 1), 0);
  const Lines got = fenced();
  EXPECT_GE(count(got, "<a ") + fake->sharedreads(), 16u);
  EXPECT_LE(count(got, "<a "), 16u);
  EXPECT_LE(fake->sharedreads(), 1u);
  EXPECT_EQ(got.front().substr(0, 7), "<a 100 ");
}

INSTANTIATE_TEST_SUITE_P(Boards, Route,
                         ::testing::Values(BurstCase{"SlowLoopUsb", Over::pty, "5.4.0", 15ms},
                                           BurstCase{"SlowLoopUsb4", Over::pty, "4.0.2", 15ms},
                                           BurstCase{"FirstCommandOfARead", Over::tcp, "4.0.2",
                                                     1ms}),
                         [](const auto& info) { return std::string(info.param.name); });

// Fault-pin lines of an inrush ignored at power-on are no short.
class Inrush : public Station, public ::testing::WithParamInterface<const char*> {};

TEST_P(Inrush, IsNoEmergency) {
  connect(Over::pty, shield(GetParam(), true));
  for (int i = 0; i < 3; ++i) {
    operate();
    dccmode(2);
  }
  EXPECT_TRUE(calm());
  EXPECT_TRUE(notices.empty());
}

INSTANTIATE_TEST_SUITE_P(Releases, Inrush, ::testing::Values("4.2.20", "5.4.0"),
                         [](const auto& info) { return releasename(info.param); });

// 4.0 and 4.1 refuse the 4-argument "<a>": the 3-argument form goes, and no "<X>"
// is charged to a locomotive sent just before.
TEST_P(Stations, SwitchesWorkOnEveryRelease) {
  connect(over(), firmware());
  dccactivate(2, 7);
  dccsetspeed(13, 7);
  EXPECT_EQ(dccsetacc(200, 3, 1), 0);
  EXPECT_EQ(dccsetacc(200, 3, 0), 0);
  const Lines got = fenced();
  if (modern())
    EXPECT_EQ(Lines(got.end() - 2, got.end()), (Lines{"<a 200 1 1 1>", "<a 200 1 1 0>"}));
  else
    EXPECT_EQ(got.back(), "<a 200 1 1>");
  EXPECT_TRUE(calm());
  EXPECT_TRUE(notices.empty());
  EXPECT_EQ(fake->speedbyte(7), 46);
}

STATIONS(Stations);

// 4.2.0-4.2.19 answer "<JI>" with "<X>": they are asked "<#>".
class Questions : public Station, public ::testing::WithParamInterface<const char*> {};

TEST_P(Questions, AreOnesTheReleaseAnswers) {
  connect(Over::tcp, release(GetParam()));
  const bool currents = dccex::parserelease(std::string("V-") + GetParam()).currents();
  ASSERT_TRUE(
      fake->waitfor([&](const Lines& got) { return count(got, "<#>") + count(got, "<JI>") >= 4; }));
  EXPECT_EQ(count(fake->received(), "<JI>") > 0, currents);
  EXPECT_TRUE(calm());
}

INSTANTIATE_TEST_SUITE_P(Releases, Questions,
                         ::testing::Values("4.0.2", "4.2.19", "4.2.20", "5.4.0"),
                         [](const auto& info) {
                           std::string n = info.param;
                           std::replace(n.begin(), n.end(), '.', '_');
                           return "V" + n;
                         });

// From 5.6 the station says "<X>" when its table is full of others' locomotives.
TEST_P(Stations, ALocomotiveRefusedBy56IsTold) {
  Firmware f = release("5.6.0");
  f.max_locos = 2;
  connect(over(), f);
  ASSERT_TRUE(calm());
  fake->otherthrottle(100, 20, 1);  // another client's
  dccactivate(2, 3);
  dccactivate(2, 5);
  EXPECT_EQ(dccsetspeed(13, 3), 0);
  EXPECT_EQ(dccsetspeed(13, 5), 0);
  dccsetfunction(1, 4, 5);
  EXPECT_TRUE(calm());
  EXPECT_EQ(dcccheckemerg(), 0);
  EXPECT_EQ(notices, Lines{"station refused locomotive 5"});
  EXPECT_EQ(fake->speedbyte(3), 46);
  fenced();
  dccsetfunction(1, 0, 5);
  EXPECT_EQ(count(fenced(), "<F 5"), 0u);  // its functions wait
}

// 4.0 and 4.1 on a shield whose tracks share one fault pin: the programming track's
// switch-off goes first, the main stays on.
TEST_P(Stations, TheMainStaysOnWhereTheTracksShareAFaultPin) {
  Firmware f = release(modern() ? "4.1.0" : "4.0.2");
  f.shared_fault_pin = true;
  connect(over(), f);
  operate();
  fenced();
  EXPECT_TRUE(fake->mainon());
  dccmode(2);
  operate();
  fenced();
  EXPECT_TRUE(fake->mainon());
  EXPECT_TRUE(calm());
}

// The development line answers a write with the plain "<r cv value>".
TEST_P(Stations, TheDevelopmentLinesWriteAnswerIsTaken) {
  Firmware f = release("5.7.0");
  f.devel = true;
  connect(over(), f);
  dccmode(2);
  const auto begun = Clock::now();
  EXPECT_EQ(dccwriteDCV(0, 9), 0);
  EXPECT_LT(Clock::now() - begun, 1s);
  EXPECT_EQ(fake->cv(1), 9);
}

// Another throttle of the station moves a locomotive the console drives: the console
// is told what the station runs; its own echoes are none of that.
TEST_P(Stations, AnotherThrottlesChangeIsFollowed) {
  Firmware f = firmware();
  f.splice = true;  // and an ESP32 prints into the middle of the broadcast
  connect(over(), f);
  std::vector<std::tuple<int, int, bool, int>> seen;
  station->onloco = [&](int a, int code, bool forward, int functions) {
    seen.emplace_back(a, code, forward, functions);
  };
  dccactivate(2, 3);
  dccactivate(1, 4);
  dccsetspeed(13, 3);
  dccsetfunction(1, 4, 3);
  dccsetspeed(8, 4);
  EXPECT_TRUE(calm());
  fake->otherthrottle(9, 50, 1);  // not the console's
  fake->otherthrottle(3, 63, 1);
  fake->otherthrottle(4, 36, 0);
  EXPECT_TRUE(calm());
  dcccheckemerg();
  using Seen = std::tuple<int, int, bool, int>;
  EXPECT_EQ(seen, (std::vector<Seen>{{3, 17, true, 16}, {4, 10, false, 0}}));
  fake->otherstop();
  EXPECT_TRUE(calm());
  dcccheckemerg();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(std::get<1>(seen[2]), 2);  // an emergency stop made elsewhere
}

// A station at 28 steps maps the 128-step speeds itself: each console step lands on
// the same step there.
TEST_F(Station, AStationAt28StepsRunsTheStepsAsked) {
  Firmware f;
  f.speed28 = true;
  connect(Over::pty, f);
  ASSERT_TRUE(eventually([&] {
    dcccheckemerg();
    return !notices.empty();
  }));
  dccactivate(2, 3);
  for (int step = 1; step <= 28; ++step) {
    dccsetspeed(static_cast<char>(step + 3), 3);
    fenced();
    EXPECT_EQ(fake->step28(3), step);
  }
}

// Protocol lines carry the time they were sent or came, not the time they were
// written to the trace.
TEST_F(Station, TheTraceTimesAreWhenTheLinesWent) {
  const std::string path = tempdir() + "/trace.txt";
  ASSERT_TRUE(trace().open(path, true));
  connect(Over::tcp);
  clock.advance(1000);
  dccactivate(2, 3);
  dccsetspeed(13, 3);
  EXPECT_TRUE(fake->waitfor("<t 3 45 0>"));
  clock.advance(5000);
  dcccheckemerg();
  const Lines lines = readlines(path);
  const auto sent = std::find_if(lines.begin(), lines.end(),
                                 [](const std::string& l) { return l.ends_with(" > <t 3 45 0>"); });
  ASSERT_NE(sent, lines.end());
  EXPECT_LT(std::stol(*sent), 1500);
}

// A reply that changes nothing the console shows does not wake it.
TEST_F(Station, IdleRepliesLeaveTheConsoleAsleep) {
  connect(Over::tcp);
  operate();
  EXPECT_TRUE(calm());
  platform::waitfor({}, 0);
  const uint64_t before = platform::wakeups();
  fake->clear();
  ASSERT_TRUE(fake->waitfor([](const Lines& got) { return count(got, "<JI>") >= 10; }));
  EXPECT_TRUE(calm());
  platform::waitfor({}, 0);
  EXPECT_EQ(platform::wakeups(), before);
}

}  // namespace
