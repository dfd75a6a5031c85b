#include <gtest/gtest.h>

#include "driver/dccex/power.h"
#include "driver/dccex/protocol.h"
#include "driver/speedsteps.h"

namespace {

using namespace dccex;

struct SpeedCase {
  int code;
  bool fourteen;
  int value;
};

class Speed : public ::testing::TestWithParam<SpeedCase> {};

TEST_P(Speed, IsTheNearest128StepValue) {
  EXPECT_EQ(station::speedvalue(static_cast<uint8_t>(GetParam().code), GetParam().fourteen),
            GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, Speed,
    ::testing::Values(
        // 28 steps: 0/1 stop, 2/3 emergency stop, step n = code - 3 at n * 126 / 28.
        SpeedCase{0, false, 0}, SpeedCase{1, false, 0}, SpeedCase{2, false, -1},
        SpeedCase{3, false, -1}, SpeedCase{4, false, 5}, SpeedCase{13, false, 45},
        SpeedCase{17, false, 63}, SpeedCase{30, false, 122}, SpeedCase{31, false, 126},
        // 14 steps: bit 0 is the light, step n = code / 2 - 1 at 9 n.
        SpeedCase{0, true, 0}, SpeedCase{1, true, 0}, SpeedCase{2, true, -1},
        SpeedCase{3, true, -1}, SpeedCase{4, true, 9}, SpeedCase{12, true, 45},
        SpeedCase{13, true, 45}, SpeedCase{30, true, 126}, SpeedCase{31, true, 126}));

struct TargetCase {
  std::string text;
  bool good;
  bool serial = false;
  std::string where;  // path or host
  int port = defaultport;
};

void PrintTo(const TargetCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class Where : public ::testing::TestWithParam<TargetCase> {};

TEST_P(Where, NamesASerialDeviceOrAHost) {
  Target t;
  std::string why;
  const TargetCase& c = GetParam();
  ASSERT_EQ(parsetarget(c.text, t, why), c.good) << why;
  if (!c.good) {
    EXPECT_FALSE(why.empty());
    return;
  }
  EXPECT_EQ(t.serial, c.serial);
  EXPECT_EQ(c.serial ? t.path : t.host, c.where);
  EXPECT_EQ(t.port, c.port);
  EXPECT_EQ(t.text, c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Where,
    ::testing::Values(TargetCase{"/dev/ttyACM0", true, true, "/dev/ttyACM0"},
                      TargetCase{"./tty", true, true, "./tty"},
                      TargetCase{"station.local", true, false, "station.local"},
                      TargetCase{"192.168.4.1:2561", true, false, "192.168.4.1", 2561},
                      TargetCase{"[::1]", true, false, "::1"},
                      TargetCase{"[fe80::1]:65535", true, false, "fe80::1", 65535},
                      TargetCase{"", false, false, ""}, TargetCase{"host:", false, false, ""},
                      TargetCase{"host:0", false, false, ""},
                      TargetCase{"host:65536", false, false, ""},
                      TargetCase{"host:-1", false, false, ""},
                      TargetCase{"host:25x", false, false, ""}, TargetCase{"::1", false, false, ""},
                      TargetCase{"[::1", false, false, ""}, TargetCase{"[::1]x", false, false, ""},
                      TargetCase{"a b", false, false, ""},
                      TargetCase{"host;rm", false, false, ""}));

TEST(StationOption, IsSimOrADccExTarget) {
  std::string why;
  EXPECT_TRUE(validstation("sim", why));
  EXPECT_TRUE(validstation("dccex:/dev/ttyUSB0", why));
  EXPECT_TRUE(validstation("dccex:10.0.0.2", why));
  EXPECT_FALSE(validstation("dccex:", why));
  EXPECT_FALSE(validstation("lenz", why));
  EXPECT_EQ(why, "unknown station: lenz");
}

std::vector<std::string> framed(const std::vector<std::string>& chunks) {
  Framer f;
  std::vector<std::string> out;
  for (const std::string& c : chunks)
    f.feed(c.data(), c.size(), [&](const std::string& command) { out.push_back(command); });
  return out;
}

TEST(Framer, CutsCommandsOutOfTheStream) {
  EXPECT_EQ(framed({"boot text<p1 A><p0 B>\r\n<p1 MAIN>\n"}),
            (std::vector<std::string>{"<p1 A>", "<p0 B>", "<p1 MAIN>"}));
  // Split anywhere; a diagnostic may hold '<' and '>'; a broken command is dropped.
  EXPECT_EQ(
      framed({"<l 3 0 1", "73 0>", "<* TRACK A POWER OVERLOAD a<b>c *>", "<t 3\n<X>"}),
      (std::vector<std::string>{"<l 3 0 173 0>", "<* TRACK A POWER OVERLOAD a<b>c *>", "<X>"}));
  EXPECT_EQ(framed({"<v 1 <v 2 3>"}), (std::vector<std::string>{"<v 2 3>"}));
}

// An ESP32's WiFi task prints a diagnostic into the middle of a reply, with or
// without line ends around it: the diagnostic comes out, and the reply whole after it.
TEST(Framer, TakesADiagnosticOutOfAReply) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(framed({"<l 3 0 4", "\n<* Wifi Check: 1/5 *>\n", "6 0>\n"}),
            (Lines{"<* Wifi Check: 1/5 *>", "<l 3 0 46 0>"}));
  EXPECT_EQ(framed({"<r0|0|29 <* x *>6>"}), (Lines{"<* x *>", "<r0|0|29 6>"}));
  // A line that ends with a command cut short, and no diagnostic: the next one starts.
  EXPECT_EQ(framed({"<l 3 0\n\n<l 4 0 46 0>"}), (Lines{"<l 4 0 46 0>"}));
  EXPECT_EQ(framed({"<l 3 0\nnoise>\n<X>"}), (Lines{"<X>"}));
}

TEST(Framer, DropsAnOverlongCommand) {
  const std::string longone = "<l " + std::string(Framer::maxcommand, '1') + ">";
  EXPECT_EQ(framed({longone, "<r 1 3>"}), (std::vector<std::string>{"<r 1 3>"}));
}

TEST(Reply, SplitsOpcodeAndArguments) {
  const Reply r = parsereply("<p1 MAIN>");
  EXPECT_EQ(r.op, 'p');
  EXPECT_EQ(r.args, (std::vector<std::string>{"1", "MAIN"}));
  EXPECT_EQ(parsereply("<v 29 -1>").args, (std::vector<std::string>{"29", "-1"}));
  EXPECT_EQ(parsereply("<>").op, 0);
}

TEST(Reply, TellsTheStationsSituations) {
  EXPECT_TRUE(overload(parsereply("<* TRACK B POWER OVERLOAD 3100mA (max 3000mA) *>")));
  EXPECT_TRUE(overload(parsereply("<* TRACK A FAULT PIN detected after 2ms. Pause 40ms *>")));
  EXPECT_FALSE(overload(parsereply("<* TRACK B POWER ON *>")));
  // 4.0/4.1's text; the inrush a fault pin ignores at every power-on is no short.
  EXPECT_TRUE(overload(parsereply("<* MAIN TRACK POWER OVERLOAD current=3100 max=3000 *>")));
  EXPECT_FALSE(overload(parsereply("<* TRACK A FAULT PIN (100msec ignore) *>")));
  EXPECT_FALSE(overload(parsereply("<* TRACK A FAULT PIN (50ms ignore) *>")));
  EXPECT_FALSE(overload(parsereply("<* TRACK A NORMAL *>")));
  // Over the trip current: a 5.x short before its cut, or an inrush it rides out.
  EXPECT_EQ(overcurrent(parsereply("<jI 3100 0>"), {3000, 500}), Current::abovetrip);
  EXPECT_EQ(overcurrent(parsereply("<jI 2900 0>"), {3000, 500}), Current::normal);
  EXPECT_EQ(tripcurrents(parsereply("<jG 3000 500>")), (std::vector<long>{3000, 500}));
  EXPECT_FALSE(overload(parsereply("<p0 A>")));
  EXPECT_EQ(overcurrent(parsereply("<jI 3100 -1>"), {3000, 500}), Current::cut);
  EXPECT_EQ(overcurrent(parsereply("<jI 250 0>")), Current::normal);
  EXPECT_EQ(overcurrent(parsereply("<jG 3000 250>")), std::nullopt);
  EXPECT_TRUE(speed28(parsereply("<* 28 Speedsteps *>")));
  EXPECT_FALSE(speed28(parsereply("<* 128 Speedsteps *>")));
  EXPECT_TRUE(speed28(parsereply("<* SPEED28 *>")));
  EXPECT_FALSE(speed28(parsereply("<* MAX_LOCOS 50 EXCEEDED *>")));
}

TEST(Release, ComesFromTheBanner) {
  const Release old = parserelease("<iDCC-EX V-4.0.2 / UNO / STANDARD_MOTOR_SHIELD G-3bddf4d>");
  EXPECT_FALSE(old.bursts());
  EXPECT_FALSE(old.currents());
  EXPECT_TRUE(parserelease("<iDCC-EX V-4.2.36 / MEGA / EX8874 G-c389fe9>").currents());
  EXPECT_FALSE(parserelease("<iDCC-EX V-4.2.36 / MEGA / EX8874 G-c389fe9>").bursts());
  EXPECT_FALSE(parserelease("<iDCC-EX V-5.0.7-Devel / ESP32 / EX8874 G-1>").bursts());
  EXPECT_TRUE(parserelease("<iDCC-EX V-5.2.3 / MEGA / EX8874 G-1>").bursts());
  EXPECT_FALSE(parserelease("<iDCC-EX V-5.2.3 / MEGA / EX8874 G-1>").quietpower());
  EXPECT_TRUE(parserelease("<iDCC-EX V-5.2.16 / MEGA / EX8874 G-1>").quietpower());
  EXPECT_TRUE(parserelease("<iDCC-EX / MEGA>").bursts());  // unreadable: the newest
  // The free slots of 5.5.47-5.6; a Mega's WiFi that drops long segments from 5.5.15.
  const struct {
    const char* banner;
    bool freeslots, shortsegments;
  } boards[] = {
      {"<iDCC-EX V-5.5.46 / MEGA / EX8874 G-1>", false, true},
      {"<iDCC-EX V-5.5.47 / MEGA / EX8874 G-1>", true, true},
      {"<iDCC-EX V-5.6.0-Prod / ESP32 / EX8874 G-1>", true, false},
      {"<iDCC-EX V-5.7.2-Devel / MEGA / EX8874 G-1>", false, true},
      {"<iDCC-EX V-5.5.14 / MEGA / STANDARD_MOTOR_SHIELD G-1>", false, false},
      {"<iDCC-EX V-5.6.0 / MEGAWIFI / EX8874 G-1>", true, false},
  };
  for (const auto& b : boards) {
    EXPECT_EQ(parserelease(b.banner).freeslots(), b.freeslots) << b.banner;
    EXPECT_EQ(parserelease(b.banner).shortsegments(), b.shortsegments) << b.banner;
  }
  // "<JI>" from 4.2.20: earlier 4.2 releases answer it "<X>".
  EXPECT_FALSE(parserelease("<iDCC-EX V-4.2.19 / MEGA / EX8874 G-1>").currents());
  EXPECT_TRUE(parserelease("<iDCC-EX V-4.2.20 / MEGA / EX8874 G-1>").currents());
  EXPECT_TRUE(old.atleast(4, 0, 2));
  EXPECT_FALSE(old.atleast(4, 1, 1));
}

// The state that each line decides: "-" none, else main and programming track.
std::string decisions(const std::vector<std::string>& lines, bool bursts) {
  PowerReports p(bursts);
  std::string out;
  for (const std::string& l : lines) {
    const auto s = p.take(parsereply(l));
    out += s ? std::string(s->main ? "M" : "m") + (s->prog ? "P" : "p") : "-";
    out += ' ';
  }
  return out;
}

TEST(PowerReports, TheFirstSummaryOfABurstTellsTheState) {
  EXPECT_EQ(decisions({"<p1 A>", "<p0 B>", "<p1 MAIN>"}, true), "- - Mp ");
  EXPECT_EQ(decisions({"<p0 A>", "<p1 B>", "<p1 PROG>"}, true), "- - mP ");
  EXPECT_EQ(decisions({"<p1 A>", "<p1 B>", "<p1>", "<p1 MAIN>", "<p1 PROG>"}, true), "- - MP - - ");
  EXPECT_EQ(decisions({"<p0 A>", "<p0 B>", "<p0>"}, true), "- - mp ");
  EXPECT_EQ(decisions({"<p1 A>", "<p1 B>", "<p1 join>"}, true), "- - MP ");
  // Back-to-back bursts, and bursts between other lines.
  EXPECT_EQ(decisions({"<p1 A>", "<p1 MAIN>", "<p0 A>", "<p0>", "<l 3 0 0 0>", "<p1 PROG>"}, true),
            "- Mp - mp - mP ");
}

TEST(PowerReports, EveryLineOfA4xStationIsAReport) {
  EXPECT_EQ(decisions({"<p1 MAIN>", "<p1 MAIN>", "<p0>", "<p1 PROG>", "<p1>"}, false),
            "Mp Mp mp mP MP ");
}

struct WatchCase {
  const char* name;
  const char* release;
  // "> line" sent by us, "< line" from the station, "wait" three seconds.
  std::vector<std::string> events;
  std::string off;  // per line from the station: "!" main off elsewhere, "." not
};

void PrintTo(const WatchCase& c, std::ostream* os) { *os << c.name; }

class Watch : public ::testing::TestWithParam<WatchCase> {};

TEST_P(Watch, TellsOurReportsFromAChangeElsewhere) {
  PowerWatch w(parserelease(std::string("V-") + GetParam().release));
  auto now = PowerWatch::Clock::now();
  std::string off;
  for (const std::string& e : GetParam().events) {
    if (e == "wait")
      now += std::chrono::seconds(3);
    else if (e[0] == '>')
      w.sent(e.substr(2), now);
    else
      off += w.offelsewhere(parsereply(e.substr(2)), now) ? "!" : ".";
  }
  EXPECT_EQ(off, GetParam().off);
}

const std::vector<std::string> burstoff = {"< <p0 A>", "< <p0 B>", "< <p0>"};

std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

INSTANTIATE_TEST_SUITE_P(
    Releases, Watch,
    ::testing::Values(
        // The console goes from off to operate; then another client switches off.
        WatchCase{"Bursts", "5.4.0",
                  join(join(burstoff, {"> <0>", "> <1 MAIN>", "> <0 PROG>", "< <p1 A>", "< <p0 B>",
                                       "< <p1 MAIN>"}),
                       burstoff),
                  "..!.....!"},
        WatchCase{"Lines",
                  "4.2.0",
                  {"< <p0>", "> <0>", "> <1 MAIN>", "> <0 PROG>", "< <p0>", "< <p1 MAIN>",
                   "< <p1 MAIN>", "< <p0>"},
                  "!...!"},
        // A command that changes nothing gets no report from 5.x: a switch-off right
        // after it is another's.
        WatchCase{
            "NothingChanged", "5.4.0",
            join({"< <p1 A>", "< <p0 B>", "< <p1 MAIN>", "> <1 MAIN>", "> <0 PROG>"}, burstoff),
            ".....!"},
        // Another client's switch-off that the station carried out before our own
        // commands: ours switch the main track on again.
        WatchCase{"OffBeforeOurs",
                  "4.0.2",
                  {"> <1 MAIN>", "> <0 PROG>", "< <p0>", "< <p1 MAIN>", "< <p1 MAIN>"},
                  "..."},
        // Without its report a command of ours explains nothing for long.
        WatchCase{"GivenUp", "4.0.2", {"> <1 MAIN>", "wait", "< <p0>"}, "!"}),
    [](const auto& info) { return std::string(info.param.name); });

Regs call(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0) {
  Regs r;
  r.ax = ax;
  r.bx = bx;
  r.cx = cx;
  return r;
}

TEST(Layout, ReplaysRegisteredLocomotivesThenPower) {
  Layout l;
  l.command(call(0x0001));
  l.command(call(0x0A02, 3));
  l.command(call(0x0C0D, 3));
  l.command(call(0x0DFF, 3));
  l.command(call(0x1F01, 3, 4));
  l.command(call(0x1F01, 3, 1));
  l.command(call(0x0C0D, 9));  // never registered: not sent, not replayed
  l.command(call(0x0A02, 5));
  l.command(call(0x0B00, 5));  // forgotten
  EXPECT_EQ(l.replay(), (std::vector<std::string>{"<t 3 45 1>", "<F 3 2 1>", "<F 3 0 1>"}));
  // One the station has no room for keeps its functions until it takes the speed.
  l.refuse(3);
  EXPECT_EQ(l.command(call(0x1F01, 3, 2)), std::vector<std::string>{});
  EXPECT_EQ(l.replay(), (std::vector<std::string>{"<t 3 45 1>"}));
  EXPECT_EQ(l.accept(3), (std::vector<std::string>{"<F 3 2 1>", "<F 3 3 1>", "<F 3 0 1>"}));
  EXPECT_EQ(l.accept(3), std::vector<std::string>{});
  EXPECT_EQ(l.power(), (std::vector<std::string>{"<1 MAIN>", "<0 PROG>"}));
}

// The broadcast address: its emergency stop stops every locomotive at the station;
// nothing else of it reaches the track.
TEST(Layout, BroadcastEmergencyStopsEverything) {
  Layout l;
  EXPECT_EQ(l.command(call(0x0A02, 0)), std::vector<std::string>{});
  EXPECT_EQ(l.command(call(0x0C02, 0)), (std::vector<std::string>{"<!>"}));
  EXPECT_EQ(l.command(call(0x0C03, 0)), (std::vector<std::string>{"<!>"}));
  EXPECT_EQ(l.command(call(0x0C0D, 0)), std::vector<std::string>{});
  EXPECT_EQ(l.command(call(0x1F01, 0, 4)), std::vector<std::string>{});
  EXPECT_EQ(l.command(call(0x0B00, 0)), std::vector<std::string>{});
}

// A station at 28 steps maps speed byte b (the speed + 1) onto step (b x 10 + 36) / 46.
TEST(Speed, ForAStationAt28StepsLandsOnTheStepWanted) {
  for (int step = 1; step <= 28; ++step) {
    const int value = speed28value(step);
    EXPECT_GE(value, 1);
    EXPECT_LE(value, 126);
    EXPECT_EQ(((value + 1) * 10 + 36) / 46, step) << step;
  }
}

// Before 4.2: the 3-argument "<a>" (the activate packet only), and the programming
// track off before the main goes on.
TEST(Layout, SpeaksTheFormsOfOldReleases) {
  Layout l;
  l.release = parserelease("V-4.1.2");
  EXPECT_EQ(l.command(call(0x2101, 300, 5)), (std::vector<std::string>{"<a 300 2 1>"}));
  EXPECT_EQ(l.command(call(0x2100, 300, 5)), std::vector<std::string>{});
  EXPECT_EQ(l.command(call(0x0001)), (std::vector<std::string>{"<0 PROG>", "<1 MAIN>"}));
  l.release = parserelease("V-4.2.0");
  EXPECT_EQ(l.command(call(0x2100, 300, 5)), (std::vector<std::string>{"<a 300 2 1 0>"}));
  EXPECT_EQ(l.command(call(0x0001)), (std::vector<std::string>{"<1 MAIN>", "<0 PROG>"}));
}

// What another throttle set, as the console's speed codes.
TEST(Layout, FollowsTheStationsBroadcasts) {
  Layout l;
  l.fourteen = [](int a) { return a == 4; };
  EXPECT_EQ(l.follow(3, 128 + 64, 1), 17);  // speed 63: step 14 of 28, forward, light
  EXPECT_TRUE(l.loco(3).forward);
  EXPECT_TRUE(l.loco(3).functions[4]);
  EXPECT_EQ(l.follow(3, 1, 2), 2);  // an emergency stop; F1
  EXPECT_TRUE(l.loco(3).functions[0]);
  EXPECT_EQ(l.follow(3, 0, 0), 0);
  EXPECT_EQ(l.follow(4, 128 + 127, 1), 31);  // step 14 of 14 with the light
  l.station28 = true;
  EXPECT_EQ(l.follow(3, speed28value(5) + 1, 0), 8);
}

struct ProgramCase {
  Regs r;
  std::string line;  // empty: the call fails without reaching the station
  long answer;
  uint16_t ax;
};

class Program : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(Program, MapsToDirectModeAndBack) {
  const auto p = station::cvcall(GetParam().r);
  ASSERT_EQ(p.has_value(), !GetParam().line.empty());
  if (!p) return;
  EXPECT_EQ(programline(*p), GetParam().line);
  EXPECT_EQ(station::cvresult(*p, GetParam().answer), GetParam().ax);
  EXPECT_EQ(station::cvresult(*p, std::nullopt), 0xFFFF);  // no answer in time
}

// Writes and reads in the forms with a callback, which every release answers alike;
// -1 (no decoder acknowledged) is no match, -2 and -3 are failures.
INSTANTIATE_TEST_SUITE_P(
    Calls, Program,
    ::testing::Values(ProgramCase{call(0x3307, 0), "<W 1 7 0 0>", 7, 0},
                      ProgramCase{call(0x3307, 0), "<W 1 7 0 0>", -1, 0xFFFF},
                      ProgramCase{call(0x3905, 1023), "<W 1024 5 0 0>", 5, 0},
                      ProgramCase{call(0x3306, 1024), "", 0, 0},
                      ProgramCase{call(0x3506, 28), "<V 29 6>", 6, 1},
                      ProgramCase{call(0x3506, 28), "<V 29 6>", 2, 0},
                      ProgramCase{call(0x3506, 28), "<V 29 6>", -1, 0},
                      ProgramCase{call(0x3A06, 28), "<V 29 6>", -2, 0xFFFF},
                      ProgramCase{call(0x3A06, 28), "<V 29 6>", -3, 0xFFFF},
                      ProgramCase{call(0x36FE, 6), "<R 7 0 0>", 20, 20},
                      ProgramCase{call(0x38FE, 6), "<R 7 0 0>", -1, 0xFFFF},
                      ProgramCase{call(0x3BFE, 7), "<R 8 0 0>", 255, 255},
                      // Registers 0-7: CV1-CV4, CV29, the page register, CV7, CV8.
                      ProgramCase{call(0x3203, 0), "<W 1 3 0 0>", 3, 0},
                      ProgramCase{call(0x3206, 4), "<W 29 6 0 0>", 6, 0},
                      ProgramCase{call(0x3714, 6), "<V 7 20>", 20, 1},
                      ProgramCase{call(0x370D, 7), "<V 8 13>", 13, 1},
                      ProgramCase{call(0x3714, 6), "<V 7 20>", -1, 0},
                      ProgramCase{call(0x3701, 8), "", 0, 0},
                      ProgramCase{call(0x3201, 0x0108), "", 0, 0}));

// The page register: a write is kept, a verify asks whether a decoder acknowledges.
TEST(Program, ThePageRegisterAsksForAnyAcknowledgement) {
  using Kind = station::CvCall::Kind;
  const auto set = station::cvcall(call(0x3201, 5));
  ASSERT_TRUE(set);
  EXPECT_EQ(set->kind, Kind::setpage);
  EXPECT_EQ(station::cvresult(*set, std::nullopt), 0);
  const auto probe = station::cvcall(call(0x3701, 5));
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->kind, Kind::probe);
  EXPECT_EQ(station::cvresult(*probe, 3, 1), 1);   // a decoder answered, the page is 1
  EXPECT_EQ(station::cvresult(*probe, 3, 2), 0);   // the page written was another
  EXPECT_EQ(station::cvresult(*probe, -1, 1), 0);  // no decoder
  EXPECT_EQ(station::cvresult(*probe, -3, 1), 0xFFFF);
}

TEST(Program, AnswersAreMatchedByFormAndCV) {
  using Answer = std::optional<std::pair<int, long>>;
  EXPECT_EQ(programanswer(parsereply("<r0|0|29 6>"), 'r'), (Answer{{29, 6}}));
  EXPECT_EQ(programanswer(parsereply("<r0|0|1 -1>"), 'r'), (Answer{{1, -1}}));
  EXPECT_EQ(programanswer(parsereply("<r1234|5|29 6>"), 'r'), std::nullopt);  // another client
  EXPECT_EQ(programanswer(parsereply("<r 29 6>"), 'r'), (Answer{{29, 6}}));   // the devel line
  EXPECT_EQ(programanswer(parsereply("<v 29 -2>"), 'v'), (Answer{{29, -2}}));
  EXPECT_EQ(programanswer(parsereply("<v 29 6>"), 'r'), std::nullopt);
}

}  // namespace
