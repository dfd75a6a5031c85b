// The LocoNet backend against the fake interface and station: over a pty as a PR3 or
// LocoBuffer (echoing, or an interface that echoes nothing) and over TCP to an LbServer.
#include <future>
#include <memory>

#include "driver/dcc.h"
#include "driver/dccexfake.h"
#include "driver/driverfixture.h"
#include "driver/loconet/station.h"
#include "driver/loconetfake.h"

namespace {

using namespace std::chrono_literals;
using Personality = FakeLocoNet::Personality;
using Interface = Personality::Interface;
using Lines = std::vector<std::string>;

loconet::Timing fast() {
  loconet::Timing t;
  t.boot = 3s;
  t.poll = 200ms;
  t.silence = 1000ms;  // a loaded test machine may hold a thread up for a while
  t.echo = 800ms;
  t.reconnect = 200ms;
  t.settle = 300ms;
  t.answer = 300ms;
  t.refresh = 10s;
  t.programming = 2s;
  return t;
}

Personality with(Interface i) {
  Personality p;
  p.interface = i;
  return p;
}

bool has(const Lines& lines, const std::string& text) {
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

class LocoNet : public DriverTest {
 protected:
  void connect(Personality p = {}, loconet::Timing timing = fast()) {
    fake = std::make_unique<FakeLocoNet>(p);
    station = std::make_unique<loconet::Station>(fake->target(), ports, timing);
    station->onnotice = [this](const std::string& text) {
      std::lock_guard lock(m);
      notices.push_back(text);
    };
    station->onloco = [this](int address, int code, bool forward, int functions) {
      std::lock_guard lock(m);
      followed.push_back({address, code, forward, functions});
    };
    station->fourteensteps([](int address) { return address == 4; });
    ASSERT_TRUE(station->start());
    setdriver(station.get());
  }
  void operate() {
    dccmode(0);
    dccmode(1);
    ASSERT_TRUE(eventually([&] { return fake->power() && fake->running(); }));
  }
  // Locomotive a in a slot of its own, in use, and the backend has sent its state there.
  void drive(int a) {
    dccactivate(2, static_cast<char>(a));
    ASSERT_TRUE(eventually([&] {
      for (int n = 1; n <= 120; ++n) {
        const auto s = fake->slot(n);
        char speed[8];
        std::snprintf(speed, sizeof speed, "A0 %02X", n);
        if (s.address == a && (s.stat1 & 0x30) == 0x30) return fake->count(speed) > 0;
      }
      return false;
    })) << a;
  }
  void TearDown() override {
    setdriver(nullptr);
    station.reset();
    fake.reset();
    DriverTest::TearDown();
  }
  Lines told() {
    dcccheckemerg();  // notices are handed over at the end of a call
    std::lock_guard lock(m);
    return notices;
  }
  size_t toldcount(const std::string& text) {
    const Lines all = told();
    return static_cast<size_t>(std::count(all.begin(), all.end(), text));
  }
  bool emergency(std::chrono::milliseconds limit = 5s) {
    return eventually([] { return dcccheckemerg() == 1; }, limit);
  }

  struct Followed {
    int address, code;
    bool forward;
    int functions;
  };
  GamePort ports;
  std::unique_ptr<FakeLocoNet> fake;
  std::unique_ptr<loconet::Station> station;
  std::mutex m;
  Lines notices;
  std::vector<Followed> followed;
};

class LocoNetInterfaces : public LocoNet, public ::testing::WithParamInterface<Interface> {};

// The start: the PR3 put into its LocoNet mode (serial only), slot 0 read, said once;
// the track on; driving a locomotive takes a slot with its speed steps, and speed,
// direction and functions go into it; release stops it and returns it as common.
TEST_P(LocoNetInterfaces, StartsDrivesAndReleases) {
  connect(with(GetParam()));
  const Lines got = fake->received();
  ASSERT_FALSE(got.empty());
  if (GetParam() != Interface::lbserver) {
    EXPECT_EQ(got.front(), "D3 10 00 00 00 3C");
  }
  EXPECT_TRUE(has(got, "BB 00 00 44"));
  EXPECT_TRUE(eventually([&] {
    return has(told(),
               "LocoNet station on " + fake->target().text + ": track power off, LocoNet 1.1");
  }));
  const bool echo = GetParam() != Interface::noecho;
  EXPECT_EQ(toldcount("LocoNet interface echoes nothing (an Intellibox, or a PR3 in programmer "
                      "mode): its messages are taken as sent"),
            echo ? 0u : 1u);
  operate();
  drive(3);
  drive(4);
  // The speed steps, written before the speed, may still be on the bus.
  EXPECT_TRUE(eventually([&] { return (fake->slotof(3)->stat1 & 0x07) == 0x00; }));  // 28 steps
  EXPECT_TRUE(eventually([&] { return (fake->slotof(4)->stat1 & 0x07) == 0x02; }));  // 14 steps
  EXPECT_EQ(dccsetspeed(10, 3), 0);
  EXPECT_EQ(dccsetdir(0, 3), 0);
  EXPECT_EQ(dccsetfunction(1, 4, 3), 0);
  EXPECT_EQ(dccsetfunction(1, 1, 3), 0);
  // 28 steps: step 7 is 126 x 7 / 28 rounded, 32, one more in the slot.
  EXPECT_TRUE(eventually([&] {
    const auto s = fake->slotof(3);
    return s->spd == 33 && s->dirf == (0x20 | 0x10 | 0x02);
  }));
  // 14 steps: the light rides in the speed code.
  dccsetspeed(static_cast<char>(8 | 1), 4);
  EXPECT_TRUE(
      eventually([&] { return fake->slotof(4)->spd == 28 && (fake->slotof(4)->dirf & 0x10); }));
  dccdeactivate(3);
  EXPECT_TRUE(
      eventually([&] { return !fake->slotof(3) || (fake->slotof(3)->stat1 & 0x30) == 0x10; }));
  const auto all = fake->received();
  const auto release = std::find_if(all.rbegin(), all.rend(),
                                    [](const std::string& r) { return r.starts_with("B5"); });
  ASSERT_NE(release, all.rend());
  const auto stop =
      std::find_if(release, all.rend(), [](const std::string& r) { return r.starts_with("A0"); });
  ASSERT_NE(stop, all.rend());
  EXPECT_EQ(stop->substr(6, 2), "00") << "no stop before the release";
}

// The emergency is the station's stop of all, every time, within 50 ms; no track off
// with it.
TEST_P(LocoNetInterfaces, EmergencyIsTheStopOfAll) {
  connect(with(GetParam()));
  operate();
  drive(3);
  dccsetspeed(20, 3);
  for (int i = 0; i < 2; ++i) {
    const size_t before = fake->count("85 7A");
    const auto asked = std::chrono::steady_clock::now();
    dccsetspeed(2, 0);
    EXPECT_TRUE(fake->waitfor([&] { return fake->count("85 7A") > before; }));
    for (const auto& g : fake->got()) {
      if (g.message == "85 7A" && g.at >= asked) {
        EXPECT_LT(g.at - asked, 50ms);
      }
    }
    EXPECT_TRUE(eventually([&] { return !fake->running(); }));
    dccmode(0);
    dccmode(1);
    EXPECT_TRUE(eventually([&] { return fake->running() && fake->power(); }));
  }
  EXPECT_EQ(toldcount("LocoNet station has no stop of all: the console's locomotives stopped and "
                      "the track switched off instead"),
            0u);
}

// A handheld driving the console's locomotive is followed and said once.
TEST_P(LocoNetInterfaces, AHandheldIsFollowed) {
  connect(with(GetParam()));
  operate();
  drive(3);
  dccsetspeed(10, 3);
  std::this_thread::sleep_for(400ms);  // past the settle time of our own command
  fake->handheldspeed(3, 65);
  fake->handhelddirf(3, 0x20);
  ASSERT_TRUE(eventually([&] {
    dcccheckemerg();
    std::lock_guard lock(m);
    return followed.size() >= 2;
  }));
  {
    std::lock_guard lock(m);
    EXPECT_EQ(followed[0].address, 3);
    EXPECT_EQ(followed[0].code, 14 + 3);  // 64 of 126 is step 14 of 28
    EXPECT_FALSE(followed[1].forward);
  }
  EXPECT_EQ(toldcount("locomotive 3 is driven by another throttle at the station"), 1u);
  // Our own messages are not taken for a handheld's.
  dccsetspeed(12, 3);
  std::this_thread::sleep_for(300ms);
  std::lock_guard lock(m);
  EXPECT_EQ(followed.size(), 2u);
}

// What the interface or server passes on that is no message is dropped: the link
// stays up and nothing moves.
TEST_P(LocoNetInterfaces, BadInputChangesNothing) {
  connect(with(GetParam()));
  operate();
  drive(3);
  const std::string junk[] = {std::string("\x05\x7F\xA0\x01", 4),
                              std::string("\xE7\x0E\x01", 3),
                              "RECEIVE A0 01 7F",
                              "RECEIVE ZZ",
                              "SENT ERROR checksum",
                              "RECEIVE E7 0E 01 30 03 7F 00 07 00 00 00 00 00 5A",
                              std::string(600, 'R')};
  for (const std::string& j : junk) fake->garble(j);
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(dcccheckemerg(), 0);
  EXPECT_EQ(fake->slotof(3)->spd, 0);
  {
    std::lock_guard lock(m);
    EXPECT_TRUE(followed.empty());
  }
  dccsetspeed(10, 3);
  EXPECT_TRUE(eventually([&] { return fake->slotof(3)->spd == 33; }));
}

// The messages since the count was from, each with when it reached the interface.
std::vector<FakeLocoNet::Got> since(const FakeLocoNet& fake, size_t from) {
  const auto got = fake.got();
  return {got.begin() + static_cast<std::ptrdiff_t>(std::min(from, got.size())), got.end()};
}

// A throttle that changes its speed at every millisecond, then stops the locomotive or
// everything: no more goes out than LocoNet carries (4.4 ms a speed at the least, the
// bus's backoff and 600 us a byte), each speed not yet sent gives way to the newer one,
// and the stop reaches the interface at once, not behind everything asked before it.
TEST_P(LocoNetInterfaces, AFloodOfSpeedsGoesAsTheBusCarriesAndTheStopAtOnce) {
  struct Case {
    const char* name;
    std::function<void()> stop;
    std::string reached;  // the first message of the stop
  };
  const Case cases[] = {{"the locomotive's stop", [] { dccsetspeed(0, 3); }, "A0 01 00"},
                        {"the emergency", [] { dccsetspeed(2, 0); }, "85 7A"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    connect(with(GetParam()));
    operate();
    drive(3);
    const size_t from = fake->got().size();
    const auto began = std::chrono::steady_clock::now();
    for (int n = 0; n < 200; ++n) {
      dccsetspeed(static_cast<char>(4 + n % 28), 3);
      std::this_thread::sleep_for(1ms);
    }
    const auto stopped = std::chrono::steady_clock::now();
    c.stop();
    const auto stands = [&] { return fake->slotof(3)->spd <= 1 || !fake->running(); };
    const bool ontime = eventually(stands, 50ms);
    ASSERT_TRUE(eventually(stands));
    EXPECT_TRUE(ontime) << "the stop took "
                        << std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - stopped)
                               .count()
                        << " ms at the station";
    std::this_thread::sleep_for(100ms);  // anything still on its way after the stop
    const auto got = since(*fake, from);
    const auto stop = std::find_if(got.begin(), got.end(), [&](const FakeLocoNet::Got& g) {
      return g.at >= stopped && g.message.starts_with(c.reached);
    });
    ASSERT_NE(stop, got.end());
    EXPECT_LT(stop->at - stopped, 50ms);
    const auto flood = std::count_if(got.begin(), stop, [](const FakeLocoNet::Got& g) {
      return g.message.starts_with("A0 01");
    });
    EXPECT_LE(flood, (stopped - began) / 4400us + 2);
    EXPECT_GE(flood, 10);  // the newest speed went out all along, not only at the end
    for (auto g = stop + 1; g != got.end(); ++g) {
      if (g->message.starts_with("A0 01")) {
        EXPECT_LE(std::stoi(g->message.substr(6, 2), nullptr, 16) & 0x7F, 1) << g->message;
      }
    }
    setdriver(nullptr);
    station.reset();
  }
}

// At quit the console's locomotives are stopped and released; the track goes off only
// where no other throttle was seen at work on the bus. Held back on a shared bus, the
// track off is dropped when the backend ends (the program exits), and goes out a moment
// later where the console goes on with the track off (service mode, the track-off key).
TEST_P(LocoNetInterfaces, AQuitLeavesASharedBusRunning) {
  struct Case {
    const char* name;
    std::function<void(FakeLocoNet&)> other;  // another throttle at work, or nothing
    bool ends;                                // the backend ends after the quit
    bool trackoff;
  };
  const auto drives5 = [](FakeLocoNet& f) {
    f.handheldtake(5);
    f.handheldspeed(5, 65);
  };
  const Case cases[] = {
      {"the console alone", [](FakeLocoNet&) {}, true, true},
      {"a handheld drives", drives5, true, false},
      {"a handheld drives the console's locomotive", [](FakeLocoNet& f) { f.handheldspeed(3, 40); },
       true, false},
      {"a handheld drives, the console goes on", drives5, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    loconet::Timing t = fast();
    t.leave = 300ms;
    connect(with(GetParam()), t);
    operate();
    drive(3);
    dccsetspeed(20, 3);
    c.other(*fake);
    std::this_thread::sleep_for(200ms);  // the handheld's messages heard
    const size_t from = fake->got().size();
    dccdeactivate(3);
    dccmode(0);
    if (c.ends) {
      setdriver(nullptr);
      station.reset();
    }
    EXPECT_TRUE(eventually([&] {
      const auto s = fake->slot(1);
      return (s.stat1 & 0x30) == 0x10 && s.spd == 0;
    })) << "the console's locomotive stopped and released";
    if (c.trackoff) {
      EXPECT_TRUE(eventually([&] { return !fake->power(); }, 2s));
    } else {
      std::this_thread::sleep_for(600ms);
      EXPECT_TRUE(fake->power() && fake->running());
      if (const auto five = fake->slotof(5)) {
        EXPECT_EQ(five->spd, 65);
      }
    }
    for (const auto& g : since(*fake, from)) EXPECT_NE(g.message, "85 7A") << c.name;
    setdriver(nullptr);
    station.reset();
  }
}

INSTANTIATE_TEST_SUITE_P(Interfaces, LocoNetInterfaces,
                         ::testing::Values(Interface::echo, Interface::noecho,
                                           Interface::lbserver));

// No station: said with what came back, after the wait, once a second meanwhile.
TEST_F(LocoNet, NoStationAnswers) {
  const struct {
    Interface interface;
    bool dead;
    const char* why;
  } cases[] = {
      {Interface::echo, false, " (the interface echoes, but no station answers)"},
      {Interface::echo, true,
       " (nothing came back: no interface there, or one that only programs)"},
      {Interface::lbserver, false, " (the interface echoes, but no station answers)"},
      {Interface::lbserver, true, " (the server passes nothing on)"},
  };
  for (const auto& c : cases) {
    FakeLocoNet gone(with(c.interface));
    gone.stationoff(true);
    gone.deadinterface(c.dead);
    loconet::Timing t = fast();
    t.boot = 1500ms;
    loconet::Station s(gone.target(), ports, t);
    int waited = 0;
    EXPECT_FALSE(s.start([&](int seconds) { waited = seconds; }));
    EXPECT_EQ(waited, 1);
    EXPECT_EQ(loconet::noanswer(gone.target(), s.failure()),
              "no LocoNet station answered on " + gone.where() + c.why);
  }
  loconet::Target missing;
  std::string why;
  loconet::parsetarget("/nonexistent/ttyACM9", missing, why);
  // A device that cannot be there is no interface still starting: said at once.
  loconet::Station none(missing, ports, fast());
  const auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(none.start());
  EXPECT_LT(std::chrono::steady_clock::now() - began, 1s);
  EXPECT_EQ(none.failure(), "/nonexistent/ttyACM9: No such file or directory");
}

// A Zephyr has no stop of all: the slot read after it tells, said once; the console's
// slots are stopped and the track switched off, then and every time after.
TEST_F(LocoNet, AZephyrFallsBackEveryTime) {
  Personality p;
  p.slots = 20;
  p.stop_of_all = false;
  connect(p);
  operate();
  drive(3);
  drive(5);
  dccsetspeed(20, 3);
  dccsetspeed(2, 0);
  EXPECT_TRUE(eventually([&] { return !fake->power(); }));
  EXPECT_EQ(fake->slotof(3)->spd, 1);
  EXPECT_EQ(fake->slotof(5)->spd, 1);
  EXPECT_EQ(toldcount("LocoNet station has no stop of all: the console's locomotives stopped and "
                      "the track switched off instead"),
            1u);
  dccmode(0);
  dccmode(1);
  ASSERT_TRUE(eventually([&] { return fake->power(); }));
  dccsetspeed(20, 3);
  const size_t stops = fake->count("85 7A");
  dccsetspeed(2, 0);
  EXPECT_TRUE(eventually([&] { return !fake->power() && fake->slotof(3)->spd == 1; }));
  EXPECT_EQ(fake->count("85 7A"), stops);
  EXPECT_EQ(toldcount("LocoNet station has no stop of all: the console's locomotives stopped and "
                      "the track switched off instead"),
            1u);
}

// An emergency with the track already off tells nothing about the stop of all: the
// track switched on afterwards is not taken for a station without one.
TEST_F(LocoNet, AStopOfAllWithTheTrackOffTellsNothing) {
  connect();
  operate();
  dccmode(0);
  ASSERT_TRUE(eventually([&] { return !fake->power(); }));
  dccsetspeed(2, 0);
  ASSERT_TRUE(fake->waitfor("85 7A"));
  std::this_thread::sleep_for(300ms);
  dccmode(1);
  ASSERT_TRUE(eventually([&] { return fake->power() && fake->running(); }));
  std::this_thread::sleep_for(600ms);
  EXPECT_TRUE(fake->power());
  EXPECT_EQ(toldcount("LocoNet station has no stop of all: the console's locomotives stopped and "
                      "the track switched off instead"),
            0u);
}

// A handheld takes the free slot between the station's answer and our NULL move: we
// ask again and get another slot; the handheld keeps its own.
TEST_F(LocoNet, TheRaceForAFreeSlot) {
  connect();
  operate();
  fake->handheldrace(99);
  drive(3);
  const auto ours = fake->slotof(3), theirs = fake->slotof(99);
  ASSERT_TRUE(ours && theirs);
  EXPECT_NE(fake->received().size(), 0u);
  EXPECT_EQ(theirs->address, 99);
  dccsetspeed(10, 3);
  EXPECT_TRUE(eventually([&] { return fake->slotof(3)->spd == 33; }));
  EXPECT_EQ(fake->slotof(99)->spd, 0);
}

// A table of 12: the 13th locomotive is left out, said once and not asked again and
// again. A slot released as common stays the locomotive's, so even then it does not fit.
TEST_F(LocoNet, AFullSlotTableIsSaidOnce) {
  Personality p;
  p.slots = 12;
  connect(p);
  operate();
  for (int a = 1; a <= 12; ++a) drive(a);
  dccactivate(2, 13);
  const std::string full = "station has room for 12 locomotives: locomotive 13 left out";
  ASSERT_TRUE(eventually([&] { return toldcount(full) == 1; }));
  EXPECT_EQ(static_cast<uint16_t>(dccsetspeed(10, 13)), 0xFFFF);
  const size_t asked = fake->count("BF 00 0D");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(fake->count("BF 00 0D"), asked) << "the full table is asked again and again";
  dccdeactivate(12);
  EXPECT_TRUE(eventually([&] { return fake->count("BF 00 0D") == asked + 1; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(fake->count("BF 00 0D"), asked + 1);
  EXPECT_FALSE(fake->slotof(13));
  EXPECT_EQ(toldcount(full), 1u);
}

// A slot purged (or released by someone else) is taken again by the next read; the
// refresh keeps a held slot from being purged at all.
TEST_F(LocoNet, PurgedSlotsAreTakenAgain) {
  Personality p;
  p.purge = 600ms;
  loconet::Timing t = fast();
  t.refresh = 250ms;
  connect(p, t);
  operate();
  drive(3);
  dccsetspeed(10, 3);
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(fake->slotof(3)->stat1 & 0x30, 0x30);
  fake->handheldrelease(3);
  EXPECT_TRUE(eventually([&] { return fake->count("BA ") >= 2; }));
  EXPECT_TRUE(eventually([&] { return (fake->slotof(3)->stat1 & 0x30) == 0x30; }));
}

// A station that frees a purged slot may give it to a handheld's locomotive: the next
// read shows the other address, and the console's locomotive gets a slot of its own
// again, the handheld's left alone.
TEST_F(LocoNet, AReusedSlotIsLeftToItsNewLocomotive) {
  Personality p;
  p.purge = 300ms;
  p.purge_frees = true;
  loconet::Timing t = fast();
  t.refresh = 800ms;
  connect(p, t);
  operate();
  drive(3);
  dccsetspeed(10, 3);
  ASSERT_TRUE(eventually([&] { return !fake->slotof(3); }));  // purged and freed
  fake->handheldtake(77);
  EXPECT_TRUE(eventually([&] {
    const auto s = fake->slotof(3);
    return s && (s->stat1 & 0x30) == 0x30 && s->spd == 33;
  }));
  EXPECT_EQ(fake->slotof(77)->spd, 0);
  EXPECT_EQ(fake->slot(1).address, 77);
}

// Quit right after a locomotive was released while its NULL move was on its way: the
// slot that comes is released before the link closes, not left in use.
TEST_F(LocoNet, AQuitReleasesASlotStillOnItsWay) {
  connect();
  operate();
  dccactivate(2, 3);
  ASSERT_TRUE(fake->waitfor("BA "));
  dccdeactivate(3);
  dccmode(0);
  setdriver(nullptr);
  station.reset();
  // What the link thread wrote last may still be on the bus.
  EXPECT_TRUE(eventually([&] {
    const auto s = fake->slotof(3);
    return s && (s->stat1 & 0x30) == 0x10 && s->spd == 0;
  }));
}

// Collisions and bad checksums on the bus change nothing: what follows is read.
TEST_F(LocoNet, GarbleOnTheBusIsDropped) {
  connect();
  operate();
  drive(3);
  std::this_thread::sleep_for(400ms);
  fake->collide();
  fake->badchecksum();
  fake->handheldspeed(3, 65);
  ASSERT_TRUE(eventually([&] {
    dcccheckemerg();
    std::lock_guard lock(m);
    return !followed.empty();
  }));
  std::lock_guard lock(m);
  EXPECT_EQ(followed.size(), 1u);
}

// The link fails three ways: each is an emergency within 2 s, said, and the stop of all
// is the first word to the station on the new link.
TEST_F(LocoNet, LostLinksAreEmergencies) {
  const struct {
    Interface interface;
    std::function<void(FakeLocoNet&)> fail, mend;
  } cases[] = {
      {Interface::echo, [](FakeLocoNet& f) { f.stationoff(true); },
       [](FakeLocoNet& f) { f.stationoff(false); }},
      {Interface::echo, [](FakeLocoNet& f) { f.deadinterface(true); },
       [](FakeLocoNet& f) { f.deadinterface(false); }},
      {Interface::lbserver, [](FakeLocoNet& f) { f.droplink(); }, [](FakeLocoNet&) {}},
      {Interface::echo, [](FakeLocoNet& f) { f.droplink(); }, [](FakeLocoNet&) {}},
  };
  for (const auto& c : cases) {
    connect(with(c.interface));
    operate();
    drive(3);
    dccsetspeed(10, 3);
    ASSERT_TRUE(eventually([&] { return fake->slotof(3)->spd == 33; }));
    ASSERT_EQ(dcccheckemerg(), 0);
    const size_t sent = fake->received().size();
    const auto before = std::chrono::steady_clock::now();
    c.fail(*fake);
    EXPECT_TRUE(emergency(2s));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    EXPECT_TRUE(
        eventually([&] { return has(told(), "LocoNet station lost: trying again every second"); }));
    c.mend(*fake);
    ASSERT_TRUE(eventually([&] { return has(told(), "LocoNet station answers again"); }));
    Lines after = fake->received();
    after.erase(after.begin(), after.begin() + static_cast<long>(std::min(sent, after.size())));
    std::erase(after, "D3 10 00 00 00 3C");
    std::erase(after, "BB 00 00 44");  // the supervision of the dead link
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.front(), "85 7A");
    // The operator ends the emergency: the locomotive is given its slot again.
    dccmode(0);
    dccmode(1);
    EXPECT_TRUE(eventually([&] {
      const auto s = fake->slotof(3);
      return s && (s->stat1 & 0x30) == 0x30 && s->spd == 33;
    }));
    TearDown();
    notices.clear();
    SetUp();
  }
}

// While the console holds the track off, a handheld switching it on is undone, said once.
TEST_F(LocoNet, TheTrackStaysOffUntilTheConsoleSwitchesItOn) {
  connect();
  operate();
  dccmode(0);
  ASSERT_TRUE(eventually([&] { return !fake->power(); }));
  std::this_thread::sleep_for(400ms);
  for (int i = 0; i < 2; ++i) {
    fake->handheldpower(true);
    EXPECT_TRUE(eventually([&] { return fake->count("82 7D") >= static_cast<size_t>(2 + i); }));
    EXPECT_TRUE(eventually([&] { return !fake->power(); }));
  }
  EXPECT_EQ(
      toldcount("LocoNet: track switched on elsewhere while the console holds it off: off again"),
      1u);
  // And switched off by a handheld while the console runs it: an emergency.
  operate();
  std::this_thread::sleep_for(400ms);
  fake->handheldpower(false);
  EXPECT_TRUE(emergency());
  EXPECT_TRUE(has(told(), "LocoNet: track power switched off at the station or by a handheld"));
}

// A switch: ON, then OFF, one output at a time, none left on; a full DCC queue's
// "not accepted" sent again.
TEST_F(LocoNet, SwitchesGoOnThenOff) {
  Personality p;
  p.dcc_queue = 1;
  p.dcc_packet = 60ms;
  connect(p);
  operate();
  EXPECT_EQ(dccsetacc(1, 1, 1), 0);   // switch 1 "+": closed
  EXPECT_EQ(dccsetacc(1, 0, 1), 0);   // switch 1 "-": thrown
  EXPECT_EQ(dccsetacc(50, 5, 1), 0);  // switch 199 "+"
  EXPECT_EQ(static_cast<uint16_t>(dccsetacc(0, 0, 1)), 0xFFFF);
  ASSERT_TRUE(eventually([&] { return fake->count("B0 46 21") > 0; }));
  EXPECT_TRUE(eventually([&] { return fake->outputs().empty(); }));
  const Lines got = fake->received();
  Lines switches;
  for (const auto& r : got)
    if (r.starts_with("B0") && (switches.empty() || switches.back() != r)) switches.push_back(r);
  EXPECT_EQ(switches, (Lines{"B0 00 30 7F", "B0 00 20 6F", "B0 00 10 5F", "B0 00 00 4F",
                             "B0 46 31 38", "B0 46 21 28"}));
}

// Service mode on slot 124 in the station's own modes; the results as the console
// expects them.
TEST_F(LocoNet, ProgrammingOnSlot124) {
  connect();
  fake->setcv(29, 6);
  EXPECT_EQ(dccwriteDCV(1, 42), 0);
  EXPECT_EQ(fake->cv(2), 42);
  EXPECT_TRUE(has(fake->received(), "EF 0E 7C 6B 00 00 00 00 00 01 2A 7F 7F 22"));
  EXPECT_EQ(dccscanDCVhint(1, 0), 42);
  EXPECT_EQ(dccverifyDCV(1, 42), 1);
  EXPECT_EQ(dccverifyDCV(1, 41), 0);
  EXPECT_EQ(dccscanPCVhint(28, 0), 6);
  EXPECT_TRUE(has(fake->received(), "EF 0E 7C 23 00 00 00 00 00 1C 00 7F 7F 5D"));
  EXPECT_EQ(dccwritePCV(2, 5), 0);
  EXPECT_EQ(fake->cv(3), 5);
  dccwritereg(0, 7);
  EXPECT_TRUE(has(fake->received(), "EF 0E 7C 53 00 00 00 00 00 00 07 7F 7F 36"));
  EXPECT_EQ(dccverifyCV(0, 7), 1);
  // No decoder: a verify finds no match, a scan nothing; a busy programmer and one
  // that never answers fail.
  fake->decoder(false);
  EXPECT_EQ(dccverifyDCV(7, 1), 0);
  EXPECT_EQ(static_cast<uint16_t>(dccscanDCVhint(8, 0)), 0xFFFF);
  fake->decoder(true);
  fake->programmer(0x00);
  EXPECT_EQ(static_cast<uint16_t>(dccverifyDCV(9, 1)), 0xFFFF);
  EXPECT_TRUE(eventually(
      [&] { return has(told(), "LocoNet programmer busy: a handheld may be programming"); }));
  // The station's other answers: no acknowledgement, a mode it has not, a write taken
  // blind (no result follows).
  fake->programmer(0x01, 0x02);
  EXPECT_EQ(dccverifyDCV(11, 1), 0);
  fake->programmer(0x7F);
  EXPECT_EQ(static_cast<uint16_t>(dccscanPCVhint(12, 0)), 0xFFFF);
  EXPECT_TRUE(has(told(), "LocoNet station cannot program in this mode"));
  fake->programmer(0x40);
  EXPECT_EQ(dccwriteDCV(13, 9), 0);
  EXPECT_EQ(static_cast<uint16_t>(dccscanDCVhint(13, 0)), 0xFFFF);
  fake->programmer(0x01);
  fake->programmerhangs(true);
  EXPECT_EQ(static_cast<uint16_t>(dccscanDCVhint(10, 0)), 0xFFFF);
}

// A DCS240 refuses switches while the track is off: sent again a few times, then said.
TEST_F(LocoNet, ASwitchRefusedIsSaidOnceGivenUp) {
  Personality p;
  p.rejects_switches_when_off = true;
  connect(p);
  dccmode(0);
  dccsetacc(1, 1, 1);
  EXPECT_TRUE(eventually([&] { return has(told(), "LocoNet station refused switch 1"); }));
  EXPECT_EQ(fake->count("B0 00 30 7F"), 6u);
  EXPECT_TRUE(fake->outputs().empty());
}

// An interface without flow control loses bytes: a message lost now and then is no
// failure of the link, and what comes after it goes through.
TEST_F(LocoNet, AnOverrunIsNoLostLink) {
  connect();
  operate();
  drive(3);
  fake->overrun(true);
  for (int code = 4; code < 32; ++code) dccsetspeed(static_cast<char>(code), 3);
  std::this_thread::sleep_for(1s);
  fake->overrun(false);
  EXPECT_EQ(dcccheckemerg(), 0);
  dccsetspeed(10, 3);
  EXPECT_TRUE(eventually([&] { return fake->slotof(3)->spd == 33; }));
}

// The programmer's answer is taken for the task it answers, by its command and CV: a
// handheld's result for another CV that comes first is not ours.
TEST_F(LocoNet, AProgrammingAnswerIsMatchedByItsCv) {
  connect();
  fake->setcv(7, 44);
  auto scan = std::async(std::launch::async, [] { return dccscanDCVhint(6, 0); });
  ASSERT_TRUE(fake->waitfor("EF 0E 7C 2B 00 00 00 00 00 06"));
  // CV 5 = 99, read by a handheld's task, with a good checksum.
  loconet::Bytes other = {0xE7, 0x0E, 0x7C, 0x2B, 0x00, 0x00, 0x00,
                          0x07, 0x00, 0x04, 0x63, 0x7F, 0x7F};
  uint8_t x = 0;
  for (uint8_t b : other) x ^= b;
  other.push_back(static_cast<uint8_t>(~x & 0x7F));
  fake->garble(std::string(other.begin(), other.end()));
  EXPECT_EQ(scan.get(), 44);
}

TEST_F(LocoNet, OpsWritesOnTheMain) {
  connect();
  operate();
  OTWrite(3, 2, 10);
  EXPECT_TRUE(fake->waitfor("EF 0E 7C 67 00 00 03 00 00 02 0A 7F 7F 0E"));
}

}  // namespace
