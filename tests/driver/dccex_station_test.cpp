#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <regex>

#include "driver/dcc.h"
#include "driver/dccex/station.h"
#include "driver/dccexfake.h"
#include "driver/driverfixture.h"

namespace {

using namespace std::chrono_literals;
using Over = FakeDccEx::Over;
using Lines = std::vector<std::string>;

dccex::Timing fast() {
  dccex::Timing t;
  t.handshake = 3s;
  t.programming = 3s;
  return t;
}

// A raw driver call, for the functions whose wrapper gives no result.
int raw(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0) {
  Regs r = regs(ax, bx, cx);
  int70(r);
  return static_cast<int16_t>(r.ax);
}

// The station connected to a fake over a pty or TCP, as the dcc wrappers' backend.
class Station : public DriverTest {
 protected:
  void connect(Over over, dccex::Timing timing = fast()) {
    fake = std::make_unique<FakeDccEx>(over);
    station = std::make_unique<dccex::Station>(fake->target(), ports, timing);
    ASSERT_TRUE(station->start());
    setdriver(station.get());
    ASSERT_TRUE(fake->waitfor("<s>"));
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
    EXPECT_TRUE(fake->waitfor(fence));
    return fake->received();
  }
  // An accessory command as a fence: it has no reply and changes nothing we test.
  Lines fenced() {
    dccsetacc(511, 7, 0);
    Lines got = upto("<a 511 3 1 0>");
    got.pop_back();
    return got;
  }
  bool emergency() {
    return eventually([] { return dcccheckemerg() == 1; });
  }

  GamePort ports;
  std::unique_ptr<FakeDccEx> fake;
  std::unique_ptr<dccex::Station> station;
};

class Handshake : public Station, public ::testing::WithParamInterface<Over> {};

TEST_P(Handshake, AsksForTheStatusFirst) {
  connect(GetParam());
  EXPECT_TRUE(station->connected());
  EXPECT_EQ(dcccheckemerg(), 0);
}

TEST_P(Handshake, NoAnswerWithinTheTimeFails) {
  fake = std::make_unique<FakeDccEx>(GetParam());
  fake->silent(true);
  dccex::Timing t = fast();
  t.handshake = 150ms;
  t.reconnect = 20ms;
  dccex::Station s(fake->target(), ports, t);
  EXPECT_FALSE(s.start());
  EXPECT_FALSE(s.connected());
  // It asked again while waiting.
  EXPECT_TRUE(fake->waitfor([](const Lines& got) { return got.size() >= 2 && got[0] == "<s>"; }));
}

std::string linkname(const ::testing::TestParamInfo<Over>& info) {
  return info.param == Over::pty ? "pty" : "tcp";
}

INSTANTIATE_TEST_SUITE_P(Links, Handshake, ::testing::Values(Over::pty, Over::tcp), linkname);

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
  t.handshake = 100ms;
  dccex::Station s(target, ports, t);
  EXPECT_FALSE(s.start());
  EXPECT_EQ(dccex::noanswer(target), "no DCC-EX station answered on " + target.text);
}

TEST_F(Station, ARegularFileIsNoStation) {
  const std::string path = tempdir() + "/ttyFILE";
  std::ofstream(path) << "<iDCC-EX V-5.0.0>\n";
  dccex::Target target;
  std::string why;
  ASSERT_TRUE(dccex::parsetarget(path, target, why));
  dccex::Timing t = fast();
  t.handshake = 100ms;
  dccex::Station s(target, ports, t);
  EXPECT_FALSE(s.start());
}

struct MapCase {
  const char* name;
  std::function<int()> calls;  // returns the last call's AX
  Lines lines;
  int ax = 0;
};

void PrintTo(const MapCase& c, std::ostream* os) { *os << c.name; }

class Mapping : public Station, public ::testing::WithParamInterface<MapCase> {};

// Locomotive 3 is registered at 28 steps, 4 at 14 steps, 9 is not registered.
TEST_P(Mapping, SendsTheProtocolLines) {
  connect(Over::tcp);
  dccactivate(2, 3);
  raw(0x0A01, 4);
  EXPECT_EQ(GetParam().calls(), GetParam().ax);
  EXPECT_EQ(fenced(), GetParam().lines);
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
        MapCase{"TopStep", [] { return dccsetspeed(31, 3); }, {"<t 3 126 0>"}},
        MapCase{"SpeedCodeTooBig", [] { return dccsetspeed(32, 3); }, {}, -1},
        MapCase{"DirectionKeepsSpeed",
                [] {
                  dccsetspeed(13, 3);
                  return dccsetdir(-1, 3);
                },
                {"<t 3 45 0>", "<t 3 45 1>"}},
        MapCase{
            "FourteenWithLight", [] { return dccsetspeed(13, 4); }, {"<t 4 45 0>", "<F 4 0 1>"}},
        MapCase{"FourteenLightOnce",
                [] {
                  dccsetspeed(13, 4);
                  return dccsetspeed(31, 4);
                },
                {"<t 4 45 0>", "<F 4 0 1>", "<t 4 126 0>"}},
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

class Programming : public Station, public ::testing::WithParamInterface<Over> {
 protected:
  void SetUp() override {
    Station::SetUp();
    connect(GetParam());
    dccmode(0);
    dccmode(2);
  }
};

TEST_P(Programming, DirectModeWritesVerifiesAndReads) {
  EXPECT_EQ(dccwriteDCV(0, 7), 0);
  EXPECT_EQ(fake->cv(1), 7);
  EXPECT_EQ(dccverifyDCV(0, 7), 1);
  EXPECT_EQ(dccverifyDCV(0, 8), 0);
  EXPECT_EQ(dccscanDCVhint(28, static_cast<char>(0xFE)), 6);
  EXPECT_EQ(fenced(),
            (Lines{"<0>", "<0 MAIN>", "<1 PROG>", "<W 1 7>", "<V 1 7>", "<V 1 8>", "<R 29>"}));
}

TEST_P(Programming, PagedModeWorksInDirectModeOnTheSameCV) {
  fake->setcv(29, 14);
  EXPECT_EQ(dccwritePCV(28, 15), 0);
  EXPECT_EQ(dccverifyPCV(28, 15), 1);
  EXPECT_EQ(dccscanPCVhint(28, 0), 15);
  EXPECT_EQ(dccscanPRCVhint(28, 0), 15);
  EXPECT_EQ(fake->cv(29), 15);
  EXPECT_EQ(fenced(),
            (Lines{"<0>", "<0 MAIN>", "<1 PROG>", "<W 29 15>", "<V 29 15>", "<R 29>", "<R 29>"}));
}

TEST_P(Programming, RegisterModeUsesThePhysicalRegisters) {
  fake->setcv(7, 20);
  EXPECT_EQ(dccwritereg(4, 2), 0);
  EXPECT_EQ(fake->cv(29), 2);
  EXPECT_EQ(dccverifyCV(6, 20), 1);
  EXPECT_EQ(dccverifyCV(5, 1), -1);  // the page register has no CV
  EXPECT_EQ(dccwritereg(8, 1), -1);
  fake->clear();
  EXPECT_EQ(fenced(), Lines{});
}

TEST_P(Programming, FailuresAndNoDecoderAnswerMinusOne) {
  fake->acknowledge(false);
  EXPECT_EQ(dccverifyDCV(0, 3), -1);
  EXPECT_EQ(dccscanDCVhint(0, 0), -1);
  EXPECT_EQ(dccwriteDCV(0, 3), -1);
  EXPECT_EQ(fake->cv(1), 3);
  fake->acknowledge(true);
  fake->busy(true);
  EXPECT_EQ(dccverifyDCV(0, 3), -1);
  EXPECT_EQ(dccverifyDCV(1024, 3), -1);  // no CV 1025: not sent
}

INSTANTIATE_TEST_SUITE_P(Links, Programming, ::testing::Values(Over::pty, Over::tcp), linkname);

TEST_F(Station, AProgrammingCallGivesUpAfterItsTime) {
  dccex::Timing t = fast();
  t.programming = 200ms;
  connect(Over::tcp, t);
  fake->programming(false);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(dccverifyDCV(0, 3), -1);
  EXPECT_EQ(dccscanDCVhint(0, 0), -1);
  EXPECT_GE(std::chrono::steady_clock::now() - before, 400ms);
  fake->programming(true);
  EXPECT_EQ(dccverifyDCV(0, 3), 1);
}

TEST_F(Station, AnOverloadIsOneEmergency) {
  connect(Over::tcp);
  dccmode(1);
  fake->overload();
  EXPECT_TRUE(emergency());
  EXPECT_EQ(dcccheckemerg(), 0);
}

TEST_F(Station, MainTrackOffFromElsewhereIsAnEmergency) {
  connect(Over::tcp);
  dccmode(0);
  dccmode(1);
  ASSERT_TRUE(fake->waitfor("<0 PROG>"));
  fake->poweroff();
  EXPECT_TRUE(emergency());
  EXPECT_EQ(dcccheckemerg(), 0);
}

// The station's answers come in order: once a programming answer is back, the power
// reports of every earlier command have been read.
TEST_F(Station, PowerAsTheConsoleAskedIsNoEmergency) {
  connect(Over::tcp);
  for (const uint16_t mode : {1, 0, 1, 2}) raw(mode);
  EXPECT_EQ(dccverifyDCV(0, 3), 1);
  dccmode(1);
  fake->overload();
  EXPECT_EQ(dccverifyDCV(0, 3), 1);
  dccmode(0);  // the console switched off: the overload is dealt with
  EXPECT_EQ(dccverifyDCV(0, 3), 1);
  EXPECT_EQ(dcccheckemerg(), 0);
}

TEST_F(Station, BroadcastsOfOtherClientsAreDropped) {
  connect(Over::tcp);
  fake->broadcast("<l 7 0 130 0>\n<* hello *>\n<v 2 99>\n<r 1 3>\njunk\n");
  EXPECT_EQ(dccverifyDCV(0, 3), 1);
  EXPECT_EQ(dcccheckemerg(), 0);
}

TEST_F(Station, LostConnectionIsAnEmergencyAndTheStationGetsTheLayoutBack) {
  dccex::Timing t = fast();
  t.reconnect = 20ms;
  connect(Over::tcp, t);
  dccactivate(2, 3);
  dccsetspeed(13, 3);
  dccsetfunction(1, 4, 3);
  dccmode(1);
  ASSERT_TRUE(fake->waitfor("<0 PROG>"));
  fake->accept(false);
  fake->drop();
  EXPECT_TRUE(emergency());
  EXPECT_FALSE(station->connected());
  EXPECT_EQ(dccsetspeed(2, 3), -1);  // not sent, kept
  EXPECT_EQ(dccverifyDCV(0, 3), -1);
  fake->clear();
  fake->accept(true);
  ASSERT_TRUE(eventually([&] { return station->connected(); }));
  EXPECT_EQ(fake->connections(), 2);
  EXPECT_EQ(dcccheckemerg(), 0);  // the first call after the reconnect sends the layout
  const Lines got = fenced();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(Lines(got.end() - 4, got.end()),
            (Lines{"<t 3 -1 0>", "<F 3 0 1>", "<1 MAIN>", "<0 PROG>"}));
  EXPECT_EQ(dccverifyDCV(0, 3), 1);
}

TEST_F(Station, APtyThatGoesAwayIsAnEmergency) {
  connect(Over::pty);
  fake->drop();
  EXPECT_TRUE(emergency());
  EXPECT_EQ(dcccheckemerg(), 0);
}

TEST_F(Station, TheTraceShowsTheProtocolLinesWithTraceAll) {
  const std::string path = tempdir() + "/trace.txt";
  ASSERT_TRUE(trace().open(path, true));
  connect(Over::tcp);
  dccactivate(2, 3);
  dccsetspeed(13, 3);
  ASSERT_TRUE(fake->waitfor("<t 3 45 0>"));
  EXPECT_TRUE(eventually([&] {
    dcccheckemerg();
    const Lines lines = readlines(path);
    return std::find(lines.begin(), lines.end(), "0 < <l 3 0 46 0>") != lines.end();
  }));
  // The line sent comes before the call's own line; the reply may come in between.
  const Lines lines = readlines(path);
  const auto sent = std::find(lines.begin(), lines.end(), "0 > <t 3 45 0>");
  EXPECT_LT(sent, std::find(sent, lines.end(), "0 AH=0C AL=0D BL=03 -> AX=0000"));
  EXPECT_NE(sent, lines.end());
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

}  // namespace
