// The Z21 backend against the fake station over UDP on the loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <memory>

#include "driver/dcc.h"
#include "driver/dccexfake.h"
#include "driver/driverfixture.h"
#include "driver/z21/station.h"
#include "driver/z21fake.h"

namespace {

using namespace std::chrono_literals;
using Firmware = FakeZ21::Firmware;
using Lines = std::vector<std::string>;
using Bytes = z21::Bytes;

// The station's waits scaled down as the fake's are.
z21::Timing fast() {
  z21::Timing t;
  t.boot = 3s;
  t.questions = {.period = 100ms, .early = 20ms, .late = 10ms, .answer = 60ms, .tries = 8};
  t.retry = 100ms;
  t.programming = 2s;
  t.repeat = 50ms;
  t.settle = 300ms;
  t.drain = 50ms;
  return t;
}

Firmware version(uint16_t bcd) {
  Firmware f;
  f.version = bcd;
  return f;
}

// A raw driver call, for the functions whose wrapper gives no result.
int raw(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0) {
  Regs r = regs(ax, bx, cx);
  int70(r);
  return static_cast<int16_t>(r.ax);
}

// The records of the console's calls: the question once a second left out.
bool ispoll(const std::string& r) { return r == "04 00 51 00" || r == "04 00 85 00"; }

std::vector<FakeZ21::Got> commands(const FakeZ21& fake) {
  auto got = fake.got();
  std::erase_if(got, [](const FakeZ21::Got& g) { return ispoll(g.record); });
  return got;
}

Lines sent(const FakeZ21& fake) {
  Lines lines = fake.received();
  std::erase_if(lines, ispoll);
  return lines;
}

bool has(const Lines& lines, const std::string& prefix) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(prefix) != std::string::npos; });
}

// Another client of the station (a second PC program, an app) sends a record.
void anotherclient(const FakeZ21& fake, const std::string& record) {
  Bytes b;
  for (size_t i = 0; i + 1 < record.size(); i += 3)
    b.push_back(static_cast<uint8_t>(std::stoi(record.substr(i, 2), nullptr, 16)));
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(fake.port());
  sendto(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  close(fd);
}

// The backend found a fake as the dcc wrappers' backend; locomotive 4 runs at 14 steps.
class Z21 : public DriverTest {
 protected:
  void connect(Firmware firmware = {}, z21::Timing timing = fast()) {
    fake = std::make_unique<FakeZ21>(firmware);
    station = std::make_unique<z21::Station>(fake->target(), ports, timing);
    station->onnotice = [this](const std::string& text) {
      std::lock_guard lock(m);
      notices.push_back(text);
    };
    station->fourteensteps([](int address) { return address == 4; });
    ASSERT_TRUE(station->start());
    setdriver(station.get());
    ASSERT_TRUE(fake->waitfor("08 00 50 00"));
  }
  void TearDown() override {
    setdriver(nullptr);
    station.reset();
    fake.reset();
    DriverTest::TearDown();
  }
  void operate() {
    dccmode(0);
    dccmode(1);
    ASSERT_TRUE(
        eventually([&] { return fake->trackon() && fake->count("07 00 40 00 21 81") > 0; }));
    ASSERT_TRUE(eventually([&] { return dcccheckemerg() == 0 && confirmed(); }));
  }
  // The station has shown the console's last power command: it no longer goes out.
  bool confirmed() {
    const size_t before = fake->received().size();
    std::this_thread::sleep_for(150ms);
    const Lines got = fake->received();
    for (size_t i = before; i < got.size(); ++i)
      if (got[i].starts_with("07 00 40 00 21 8") || got[i] == "06 00 40 00 80 80") return false;
    return true;
  }
  Lines told() {
    dcccheckemerg();  // notices are handed over at the end of a call
    std::lock_guard lock(m);
    return notices;
  }
  bool emergency() {
    return eventually([] { return dcccheckemerg() == 1; });
  }

  GamePort ports;
  std::unique_ptr<FakeZ21> fake;
  std::unique_ptr<z21::Station> station;
  std::mutex m;
  Lines notices;
};

// Every firmware is found, named and set up; what it answers decides what it knows.
TEST_F(Z21, StartFindsTheStationOfEachFirmware) {
  const uint16_t firmwares[] = {0x0120, 0x0124, 0x0125, 0x0142, 0x0143};
  for (uint16_t fw : firmwares) {
    SCOPED_TRACE(fw);
    connect(version(fw));
    EXPECT_EQ(station->firmware().bcd, fw);
    EXPECT_TRUE(fake->waitfor("04 00 85 00"));
    EXPECT_TRUE(eventually([&] { return fake->flags() == z21::consoleflags; }));
    const Lines got = fake->received();
    for (const char* asked : {"04 00 10 00", "04 00 1A 00", "07 00 40 00 F1 0A FB", "04 00 18 00",
                              "08 00 50 00 01 00 01 00", "04 00 51 00"})
      EXPECT_TRUE(has(got, asked)) << asked;
    const std::string name = "Z21 station 123456: black Z21, firmware " + z21::Firmware{fw}.text();
    EXPECT_TRUE(eventually([&] { return has(told(), name); })) << name;
    // The system state once at start, and not again while nothing changes.
    EXPECT_TRUE(eventually([&] { return has(told(), "Z21: main track 0.15 A, 35 C, 18.5 V"); }));
    std::this_thread::sleep_for(300ms);
    const Lines all = told();
    EXPECT_EQ(std::count_if(all.begin(), all.end(),
                            [](const std::string& t) { return t.starts_with("Z21: main"); }),
              1);
    TearDown();
    notices.clear();
    SetUp();
  }
}

// Before 1.20 there is no hardware information; the firmware comes from the X-Bus.
TEST_F(Z21, FirmwareBefore120IsToldAsTooOld) {
  connect(version(0x0112));
  EXPECT_EQ(station->firmware().bcd, 0x0112);
  EXPECT_TRUE(eventually([&] {
    return has(told(), "Z21 station 123456: firmware 1.12, vurida needs 1.20 or later");
  }));
}

TEST_F(Z21, NoStationAnswers) {
  FakeZ21 gone;
  gone.silent(true);
  z21::Timing t = fast();
  t.boot = 1500ms;
  z21::Station s(gone.target(), ports, t);
  int waited = 0;
  const std::clock_t cpu = std::clock();
  EXPECT_FALSE(s.start([&](int seconds) { waited = seconds; }));
  EXPECT_EQ(waited, 1);
  // Looking for it costs a question a while, not a processor spinning.
  EXPECT_LT(std::clock() - cpu, CLOCKS_PER_SEC / 5);
  EXPECT_EQ(z21::noanswer(gone.target(), s.failure()),
            "no Z21 station answered on 127.0.0.1:" + std::to_string(gone.port()));
}

TEST_F(Z21, ALockedZ21StartIsToldOnce) {
  Firmware f;
  f.hardware = 0x204;
  f.code = 1;
  connect(f);
  operate();
  fake->reboot();
  ASSERT_TRUE(eventually([&] { return has(told(), "Z21 station restarted"); }));
  ASSERT_TRUE(eventually([&] { return fake->flags() == z21::consoleflags; }));
  const Lines all = told();
  EXPECT_EQ(
      std::count_if(all.begin(), all.end(),
                    [](const std::string& t) { return t.find("locked") != std::string::npos; }),
      1);
  EXPECT_TRUE(has(all, "z21 start"));
}

// Speed and direction travel together at the locomotive's own step mode; F0-F4; a
// 14-step light rides in the same datagram as the speed; a release stops the
// locomotive and (from 1.43) lets the station forget it.
TEST_F(Z21, Driving) {
  connect();
  operate();
  fake->clear();
  dccactivate(2, 3);
  dccsetdir(-1, 3);
  dccsetspeed(13, 3);
  dccsetfunction(1, 4, 3);
  dccsetfunction(1, 0, 3);
  ASSERT_TRUE(fake->waitfor("0A 00 40 00 E4 F8 00 03 41"));
  EXPECT_EQ(sent(*fake)[0], "09 00 40 00 E3 F0 00 03 10");
  EXPECT_TRUE(has(sent(*fake), "0A 00 40 00 E4 12 00 03 96 63"));
  auto l = fake->loco(3);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->byte, 0x96);
  EXPECT_EQ(l->functions, 0x03u);  // F0 and F1

  dccactivate(1, 4);
  ASSERT_TRUE(fake->waitfor("09 00 40 00 E3 F0 00 04"));
  fake->clear();
  dccsetspeed(13, 4);  // 14 steps: step 5 with the light on
  ASSERT_TRUE(fake->waitfor("0A 00 40 00 E4 F8 00 04 40"));
  const auto got = commands(*fake);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].record, "0A 00 40 00 E4 10 00 04 06 F6");
  EXPECT_EQ(got[0].datagram, got[1].datagram);

  // Not activated: kept, not sent.
  fake->clear();
  dccsetspeed(20, 9);
  dccdeactivate(3);
  ASSERT_TRUE(fake->waitfor("09 00 40 00 E3 44 00 03"));
  EXPECT_EQ(sent(*fake)[0], "0A 00 40 00 E4 12 00 03 80 75");
  EXPECT_EQ(raw(0x0C20, 3), -1);  // no such speed code
}

TEST_F(Z21, ReleaseWithoutPurgeBefore143) {
  connect(version(0x0142));
  dccactivate(2, 3);
  dccsetspeed(13, 3);
  dccdeactivate(3);
  ASSERT_TRUE(fake->waitfor("0A 00 40 00 E4 12 00 03 00"));
  dccsetacc(511, 7, 0);
  ASSERT_TRUE(fake->waitfor("09 00 40 00 53 07 FF"));
  EXPECT_EQ(fake->count("09 00 40 00 E3 44"), 0u);
}

// The emergency's stop of every locomotive and the track off reach the station even
// when datagrams are lost: each goes again until the station shows it, then no more.
TEST_F(Z21, StopsAreRepeatedUntilTheStationShowsThem) {
  connect();
  operate();
  fake->clear();
  fake->lose("06 00 40 00 80 80", 2);
  dccactivate(0, 0);
  dccsetspeed(2, 0);
  ASSERT_TRUE(eventually([&] { return fake->stopped(); }));
  EXPECT_TRUE(eventually([&] { return confirmed(); }));
  EXPECT_TRUE(fake->trackon());  // a stop leaves the track on
  fake->lose("07 00 40 00 21 80");
  dccmode(0);
  ASSERT_TRUE(eventually([&] { return !fake->trackon(); }));
  EXPECT_TRUE(eventually([&] { return confirmed(); }));
  EXPECT_EQ(dcccheckemerg(), 0);  // the console's own stop and track off are no emergency
}

// A locomotive's stop goes again until the station reports it stopped, and then no
// more; reports of its earlier states still on their way (a slow network, a busy
// machine) do not stand for it. Its speeds do not go again.
TEST_F(Z21, ALocomotivesStopIsRepeatedUntilReported) {
  const std::string path = tempdir() + "/trace.txt";
  ASSERT_TRUE(trace().open(path, true));
  connect();
  operate();
  fake->hold(true);
  dccactivate(2, 3);   // reported standing
  dccsetspeed(13, 3);  // then running
  ASSERT_TRUE(eventually([&] { return fake->loco(3) && fake->loco(3)->byte == 0x16; }));
  const std::string stop = "0A 00 40 00 E4 12 00 03 00";
  fake->lose(stop);
  dccsetspeed(0, 3);
  fake->hold(false);
  ASSERT_TRUE(eventually([&] { return fake->loco(3)->byte == 0x00; }));
  // As the backend saw it: the stop sent again, the report, and no stop after it.
  const auto report = [](const Lines& lines) {
    return std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.find(" < ") != std::string::npos && l.find("EF 00 03 02 00") != std::string::npos;
    });
  };
  ASSERT_TRUE(eventually([&] {
    dcccheckemerg();
    const Lines lines = readlines(path);
    return report(lines) != lines.end();
  }));
  std::this_thread::sleep_for(4 * fast().repeat);
  dcccheckemerg();
  const Lines lines = readlines(path);
  const auto stops = [&](auto from, auto to) {
    return std::count_if(from, to, [&](const std::string& l) {
      return l.find(" > ") != std::string::npos && l.find(stop) != std::string::npos;
    });
  };
  EXPECT_GE(stops(lines.begin(), report(lines)), 2);  // the first was lost
  EXPECT_EQ(stops(report(lines), lines.end()), 0);
  const std::string speed = "0A 00 40 00 E4 12 00 03 16";
  fake->clear();
  dccsetspeed(13, 3);
  ASSERT_TRUE(fake->waitfor(speed));
  std::this_thread::sleep_for(4 * fast().repeat);
  EXPECT_EQ(fake->count(speed), 1u);
}

// Each output is switched off again after about 100 ms, one at a time, and the
// console does not wait for it.
TEST_F(Z21, SwitchesAreDeactivatedOneAtATime) {
  z21::Timing t = fast();
  t.turnouton = 300ms;  // waiting for it would keep the second call this long
  t.turnoutgap = 100ms;
  connect({}, t);
  fake->clear();
  dccsetacc(1, 2, 1);  // switch 6: FAdr 5, output 1
  dccsetacc(1, 3, 1);  // FAdr 5, output 2
  const auto returned = std::chrono::steady_clock::now();
  ASSERT_TRUE(fake->waitfor("09 00 40 00 53 00 05 81"));
  const auto got = commands(*fake);
  ASSERT_EQ(got.size(), 4u);
  const char* order[] = {"09 00 40 00 53 00 05 88", "09 00 40 00 53 00 05 80",
                         "09 00 40 00 53 00 05 89", "09 00 40 00 53 00 05 81"};
  for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(got[i].record.starts_with(order[i])) << i;
  EXPECT_LT(returned, got[1].at);
  // The times are the backend's from before it sent: a little less may show.
  EXPECT_GE(got[1].at - got[0].at, t.turnouton * 9 / 10);
  EXPECT_GE(got[2].at - got[1].at, t.turnoutgap * 9 / 10);
  EXPECT_EQ(raw(0x2101, 512, 0), -1);
}

TEST_F(Z21, ProgrammingOnTheMain) {
  connect();
  fake->clear();
  OTWrite(3, 2, 9);
  OTWrite(0, 2, 9);
  dccsetacc(511, 7, 0);
  ASSERT_TRUE(fake->waitfor("09 00 40 00 53 07 FF"));
  EXPECT_EQ(sent(*fake)[0], "0C 00 40 00 E6 30 00 03 EC 02 09 32");
  EXPECT_EQ(fake->count("0C 00 40 00 E6"), 1u);
}

// What happens at the station: each an emergency, told as what it is; the console's
// own commands are none.
TEST_F(Z21, EventsAtTheStationAreEmergencies) {
  struct Case {
    const char* what;
    std::function<void(FakeZ21&)> happen;
    const char* told;
  };
  const Case cases[] = {
      {"short", [](FakeZ21& f) { f.shortcircuit(); }, "short circuit"},
      {"handheld off", [](FakeZ21& f) { f.handheldpower(false); }, "switched off"},
      {"handheld stop", [](FakeZ21& f) { f.handheldstop(); }, "emergency stop"},
      {"another client off", [](FakeZ21& f) { anotherclient(f, "07 00 40 00 21 80 A1"); },
       "switched off"},
      {"another client stop", [](FakeZ21& f) { anotherclient(f, "06 00 40 00 80 80"); },
       "emergency stop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    connect();
    operate();
    const auto at = std::chrono::steady_clock::now();
    c.happen(*fake);
    EXPECT_TRUE(emergency());
    EXPECT_LT(std::chrono::steady_clock::now() - at, 1s);
    EXPECT_TRUE(has(told(), c.told));
    EXPECT_EQ(dcccheckemerg(), 0);  // once
    TearDown();
    notices.clear();
    SetUp();
  }
}

// The station forgets a client after its time-out of silence: the question once a
// second keeps the console a client with its flags, so the broadcasts still come.
TEST_F(Z21, TheConsoleIsNeverForgotten) {
  Firmware f;
  f.client_timeout = 400ms;
  connect(f);
  operate();
  std::this_thread::sleep_for(1200ms);
  EXPECT_EQ(fake->clients(), 1u);
  EXPECT_EQ(fake->flags(), z21::consoleflags);
  fake->handheldpower(false);
  EXPECT_TRUE(emergency());
}

TEST_F(Z21, ALostStationIsAnEmergencyAndAnswersAgain) {
  connect();
  operate();
  const auto at = std::chrono::steady_clock::now();
  fake->silent(true);
  EXPECT_TRUE(emergency());
  EXPECT_LT(std::chrono::steady_clock::now() - at, 2s);
  EXPECT_TRUE(has(told(), "Z21 station lost: trying again every second"));
  const std::clock_t cpu = std::clock();
  std::this_thread::sleep_for(500ms);
  EXPECT_LT(std::clock() - cpu, CLOCKS_PER_SEC / 10);  // lost, and waiting calmly
  // The emergency's stop goes out meanwhile and reaches the station once it is back.
  dccsetspeed(2, 0);
  fake->silent(false);
  EXPECT_TRUE(eventually([&] { return has(told(), "Z21 station answers again"); }));
  EXPECT_TRUE(eventually([&] { return fake->stopped(); }));
  EXPECT_FALSE(has(told(), "restarted"));
}

// A station that restarted has forgotten the flags, the subscriptions and every
// locomotive: flags and subscriptions at once, the layout once the emergency ended;
// whether it booted quickly or was silent long enough to be lost first.
TEST_F(Z21, ARestartedStationIsSetUpAgain) {
  for (int boot : {200, 1200}) {
    SCOPED_TRACE(boot);
    Firmware f;
    f.boot = std::chrono::milliseconds(boot);
    connect(f);
    operate();
    dccactivate(2, 3);
    dccsetdir(-1, 3);
    dccsetspeed(13, 3);
    dccsetfunction(1, 2, 3);
    ASSERT_TRUE(eventually([&] { return fake->loco(3) && fake->loco(3)->functions == 0x08; }));
    fake->reboot();
    fake->clear();
    EXPECT_TRUE(emergency());
    EXPECT_TRUE(eventually([&] { return has(told(), "Z21 station restarted"); }));
    EXPECT_TRUE(eventually([&] { return fake->flags() == z21::consoleflags; }));
    // The subscriptions go at the console's next call (it calls all the time), which
    // may come after the one that told of the restart.
    EXPECT_TRUE(eventually([&] {
      dcccheckemerg();
      return fake->count("09 00 40 00 E3 F0 00 03") > 0;
    }));
    EXPECT_FALSE(fake->loco(3));  // nothing sent before HOME
    dccmode(0);
    dccmode(1);
    ASSERT_TRUE(eventually([&] { return fake->loco(3) && fake->loco(3)->byte == 0x96; }));
    EXPECT_EQ(fake->loco(3)->functions, 0x08u);
    EXPECT_EQ(has(told(), "Z21 station lost"), boot > 600);
    TearDown();
    notices.clear();
    SetUp();
  }
}

// The track off at quit reaches the station although its first datagram is lost;
// then the console logs off.
TEST_F(Z21, LogsOffAtQuit) {
  connect();
  operate();
  ASSERT_EQ(fake->clients(), 1u);
  fake->lose("07 00 40 00 21 80");
  dccmode(0);
  setdriver(nullptr);
  station.reset();
  EXPECT_FALSE(fake->trackon());
  EXPECT_TRUE(fake->waitfor("04 00 30 00"));
  EXPECT_EQ(fake->clients(), 0u);
}

// Direct mode: a verify is a read and a compare, and the value read answers the
// verifies of the same CV for a while; the failures as the driver interface gives them.
TEST_F(Z21, DirectMode) {
  connect();
  dccmode(0);
  dccmode(2);
  ASSERT_TRUE(eventually([&] { return confirmed(); }));
  fake->setcv(29, 6);
  fake->clear();
  EXPECT_EQ(dccscanDCVhint(28, static_cast<char>(0xFE)), 6);
  EXPECT_EQ(dccverifyDCV(28, 5), 0);
  EXPECT_EQ(dccverifyDCV(28, 6), 1);
  EXPECT_EQ(sent(*fake), Lines{"09 00 40 00 23 11 00 1C 2E"});
  EXPECT_TRUE(fake->programmingmode());
  EXPECT_EQ(dccwriteDCV(28, 14), 0);
  EXPECT_EQ(fake->cv(29), 14);
  EXPECT_EQ(dccverifyDCV(28, 14), 1);  // read again after the write
  EXPECT_EQ(fake->count("09 00 40 00 23 11 00 1C"), 2u);

  fake->decoder(false);
  EXPECT_EQ(dccverifyDCV(0, 3), 0);
  EXPECT_EQ(dccscanDCVhint(1, 0), -1);
  fake->decoder(true);
  fake->programmingshort(true);
  EXPECT_EQ(dccverifyDCV(2, 3), -1);
  fake->programmingshort(false);
  fake->programminghangs(true);
  EXPECT_EQ(dccverifyDCV(3, 3), -1);
  fake->programminghangs(false);
  EXPECT_EQ(dccverifyDCV(1024, 3), -1);  // no such CV: never asked

  // Back in operate, on ends the programming mode.
  dccmode(0);
  dccmode(1);
  EXPECT_TRUE(eventually([&] { return !fake->programmingmode(); }));
}

// Register mode with the station's own commands from 1.25, in direct mode on the CV
// behind the register before, said once; paged mode always in direct mode, said once.
TEST_F(Z21, RegisterAndPagedModes) {
  struct Case {
    uint16_t firmware;
    const char* verify;  // of register 0 (CV 1)
  };
  const Case cases[] = {{0x0124, "09 00 40 00 23 11 00 00"}, {0x0125, "08 00 40 00 22 11 01"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.firmware);
    connect(version(c.firmware));
    fake->clear();
    EXPECT_EQ(dccverifyCV(0, 3), 1);
    EXPECT_EQ(dccverifyCV(0, 4), 0);
    EXPECT_EQ(fake->count(c.verify), 1u);
    EXPECT_EQ(sent(*fake).size(), 1u);
    dccwritereg(2, 9);  // register 2 is CV 3
    EXPECT_EQ(fake->cv(3), 9);
    EXPECT_EQ(dccverifyPCV(2, 9), 1);
    EXPECT_EQ(dccscanPCVhint(7, 0), 0);
    EXPECT_EQ(dccwritePCV(7, 4), 0);
    EXPECT_EQ(fake->cv(8), 4);
    EXPECT_TRUE(fake->waitfor("09 00 40 00 23 11 00 07"));
    const Lines all = told();
    EXPECT_EQ(
        std::count_if(all.begin(), all.end(),
                      [](const std::string& t) { return t.find("paged") != std::string::npos; }),
        1);
    EXPECT_EQ(has(all, "no register mode"), c.firmware < 0x0125);
    if (c.firmware >= 0x0125) {
      // The page register is a register of its own here, read once for a whole scan.
      fake->clear();
      dccwritereg(5, 2);
      EXPECT_EQ(dccverifyCV(5, 1), 0);
      EXPECT_EQ(dccverifyCV(5, 2), 1);
      EXPECT_EQ(sent(*fake), (Lines{"09 00 40 00 23 12 06 02 35", "08 00 40 00 22 11 06 35"}));
    }
    TearDown();
    notices.clear();
    SetUp();
  }
}

// Several clients: a handheld takes a locomotive the console drives. The console's
// own drive records coming back are no such thing; the handheld's are, told once
// until the console drives the locomotive again.
TEST_F(Z21, AHandheldTakesALocomotive) {
  for (uint16_t fw : {0x0120, 0x0143}) {
    SCOPED_TRACE(fw);
    z21::Timing t = fast();
    t.settle = 100ms;
    connect(version(fw), t);
    std::vector<std::tuple<int, int, bool, int>> followed;
    station->onloco = [&](int a, int code, bool forward, int functions) {
      followed.emplace_back(a, code, forward, functions);
    };
    operate();
    dccactivate(2, 3);
    dccactivate(2, 5);
    dccsetspeed(13, 3);
    dccsetspeed(13, 5);
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(has(told(), "driven by another throttle"));
    fake->handhelddrive(3, 28, 0x8A);  // step 17 forward
    fake->handhelddrive(3, 28, 0x8B);  // step 19
    const std::string text = "locomotive 3 is driven by another throttle at the station";
    EXPECT_TRUE(eventually([&] { return has(told(), text); }));
    EXPECT_FALSE(has(told(), "locomotive 5 is driven"));
    // Step 19 is code 22.
    EXPECT_TRUE(eventually([&] {
      dcccheckemerg();
      return !followed.empty() && followed.back() == std::make_tuple(3, 22, true, 0);
    }));
    for (const auto& f : followed) EXPECT_EQ(std::get<0>(f), 3);
    dccsetspeed(14, 3);
    std::this_thread::sleep_for(200ms);
    fake->handhelddrive(3, 128, 0x90);
    EXPECT_TRUE(eventually([&] {
      const Lines all = told();
      return std::count(all.begin(), all.end(), text) == 2;
    }));
    // 128 steps from the handheld: step 15 of 126 is step 3 of 28, code 6.
    EXPECT_TRUE(eventually([&] {
      dcccheckemerg();
      return followed.back() == std::make_tuple(3, 6, true, 0);
    }));
    // F0 and F2: the light in bit 4, F1-F4 in bits 0-3.
    fake->handheldfunction(3, 0, true);
    fake->handheldfunction(3, 2, true);
    EXPECT_TRUE(eventually([&] {
      dcccheckemerg();
      return std::get<3>(followed.back()) == 0x12;
    }));
    TearDown();
    notices.clear();
    SetUp();
  }
}

TEST_F(Z21, SystemStateIsToldWhenItChangesMuch) {
  connect();
  operate();
  ASSERT_TRUE(eventually([&] { return has(told(), "0.15 A"); }));
  for (int a = 5; a <= 7; ++a) {
    dccactivate(2, static_cast<char>(a));
    dccsetspeed(20, static_cast<char>(a));
  }
  EXPECT_TRUE(eventually([&] { return has(told(), "Z21: main track 1.05 A"); }));
}

}  // namespace

// An answer that comes after the give-up is the late one of the command given up on,
// never the next command's, which the station, busy, did not hear: that one is sent
// again. In JMRI's personality the system state is answered as unknown, which is no
// answer to a command waited for either.
TEST_F(Z21, AnswersAreMatchedToTheirCommands) {
  Firmware f;
  f.jmri = true;
  f.no_decoder = 1500ms;
  f.cv_read = 300ms;
  z21::Timing t = fast();
  t.programming = 1s;
  connect(f, t);
  dccmode(0);
  dccmode(2);
  fake->decoder(false);
  EXPECT_EQ(dccverifyDCV(0, 3), -1);  // given up; the station's NACK comes later
  fake->decoder(true);
  fake->setcv(29, 6);
  EXPECT_EQ(dccscanDCVhint(28, static_cast<char>(0xFE)), 6);
  EXPECT_EQ(fake->count("09 00 40 00 23 11 00 1C"), 2u);
  // Registers: no CV to match the result by; the same holds.
  fake->decoder(false);
  EXPECT_EQ(dccverifyCV(0, 3), -1);
  fake->decoder(true);
  EXPECT_EQ(dccverifyCV(4, 6), 1);  // register 5 is CV 29
  EXPECT_GT(fake->count("04 00 85 00"), 0u);
  EXPECT_FALSE(has(told(), "lost"));
}

// The flags are set once per log-in: a station that keeps fewer is told once and not
// asked again; one that keeps none is set again a few times only.
TEST_F(Z21, FlagsAreSetOncePerLogIn) {
  struct Case {
    uint32_t kept;
    size_t sets;
    const char* told;
  };
  const Case cases[] = {
      {0x00000001, 1,
       "Z21 station keeps broadcast flags 0x00000001 of 0x00010001: it reports "
       "only the last 16 locomotives asked about"},
      {0x00010000, 1, "keeps broadcast flags 0x00010000 of 0x00010001: it reports no track"},
      {0, 1 + static_cast<size_t>(fast().flagtries),
       "Z21 station keeps no broadcast flags: it reports no track power, stops or locomotives"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kept);
    Firmware f;
    f.flag_bits = c.kept;
    connect(f);
    ASSERT_TRUE(eventually([&] { return has(told(), c.told); }));
    const size_t asked = fake->count("04 00 51 00");
    ASSERT_TRUE(eventually([&] { return fake->count("04 00 51 00") > asked + 3; }));
    EXPECT_EQ(fake->count("08 00 50 00"), c.sets);
    const Lines all = told();
    EXPECT_EQ(
        std::count_if(all.begin(), all.end(),
                      [](const std::string& t) { return t.find("flags") != std::string::npos; }),
        1);
    TearDown();
    notices.clear();
    SetUp();
  }
}

// The console's emergency holds whoever switches the track on: every locomotive
// stopped again while the track is on, the track off again once the console has
// switched it off; each told once, and no emergency of its own.
TEST_F(Z21, TheEmergencyHoldsWhoeverSwitchesTheTrackOn) {
  connect();
  operate();
  dccactivate(0, 0);
  dccsetspeed(2, 0);
  ASSERT_TRUE(eventually([&] { return fake->stopped(); }));
  for (int i = 0; i < 2; ++i) {
    fake->otherclient("07 00 40 00 21 81 A0");
    EXPECT_TRUE(eventually([&] { return fake->stopped(); }));
  }
  dccmode(0);
  ASSERT_TRUE(eventually([&] { return !fake->trackon() && confirmed(); }));
  for (int i = 0; i < 2; ++i) {
    const auto at = std::chrono::steady_clock::now();
    const size_t offs = fake->count("07 00 40 00 21 80 A1");
    fake->otherclient("07 00 40 00 21 81 A0");
    EXPECT_TRUE(
        eventually([&] { return fake->count("07 00 40 00 21 80 A1") > offs && !fake->trackon(); }));
    EXPECT_LT(std::chrono::steady_clock::now() - at, 1s);
  }
  EXPECT_EQ(dcccheckemerg(), 0);  // no emergency of its own
  const Lines all = told();
  const auto times = [&](const char* text) {
    return std::count_if(all.begin(), all.end(),
                         [&](const std::string& t) { return t.find(text) != std::string::npos; });
  };
  EXPECT_EQ(times("during the emergency: stopped again"), 1);
  EXPECT_EQ(times("during the emergency: off again"), 1);
}
