// The safety promise, each line stated once and kept by every station row: the real
// operate loop on the headless console drives the row's backend, with the trace in front
// of it as --trace puts it, and the row's fake says what reached the peer.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "conformance/rows.h"
#include "driver/dcc.h"
#include "driver/trace.h"
#include "operate/loop.h"
#include "platform/keyboard.h"
#include "state/tables.h"
#include "support/scenario.h"

namespace conformance {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto STOPTIME = 50ms;    // a stop at the station after the key or the call
constexpr auto TRACKTIME = 1s;     // the track off again after another switched it on
constexpr auto WATCHTIME = 500ms;  // how long a standing train is watched

// Polls cond until it holds, until end at the latest; real time, as the backends'
// threads keep it.
bool by(Clock::time_point end, const std::function<bool()>& cond) {
  for (;; std::this_thread::sleep_for(1ms)) {
    if (cond()) return true;
    if (Clock::now() >= end) return cond();
  }
}
bool within(Clock::duration limit, const std::function<bool()>& cond) {
  return by(Clock::now() + limit, cond);
}

class Stations : public Scenario, public ::testing::WithParamInterface<Row> {
 protected:
  void SetUp() override {
    Scenario::SetUp();
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const std::string why = expectedexception(GetParam().name, name);
    if (!why.empty()) GTEST_SKIP() << why;
    peer_ = GetParam().start();
    ASSERT_NE(peer_, nullptr) << "the station did not answer";
    ASSERT_TRUE(trace().open(dir_ + "/trace.txt", false));
    traced_.emplace(peer_->backend());
    setdriver(&*traced_);
  }
  void TearDown() override {
    setdriver(nullptr);
    traced_.reset();
    peer_.reset();
    trace().close();
    Scenario::TearDown();
  }

  // The console started, its track on at the station.
  void operating() {
    running();
    ASSERT_TRUE(within(2s, [&] { return peer_->trackon(); }));
  }
  // Locomotive 3 on the keyboard throttle, at speed code 20, running at the station.
  void driving() {
    locos[3].active = 1;
    locos[3].throttle = KEYBOARD;
    throttle[KEYBOARD].speed = 20;
    passes(1);
    ASSERT_TRUE(within(2s, [&] { return peer_->runs(3); }));
  }
  // The emergency of the space key, held until HOME; during the hold, meanwhile runs.
  void emergency(const std::function<void()>& meanwhile = {}) {
    type(" ");
    bool held = false;
    keys_.onidle = [&] {
      if (held) return;
      held = true;
      if (meanwhile) meanwhile();
      ext(platform::HOME);
    };
    passes(2);
    keys_.onidle = nullptr;
    EXPECT_TRUE(held);
    EXPECT_EQ(c.emergency, 0);
  }
  // Locomotive address stands at the station, and stays so while the loop runs on.
  bool standsstill(int address) {
    if (!within(2s, [&] { return !peer_->runs(address); })) return false;
    for (const auto end = Clock::now() + WATCHTIME; Clock::now() < end;) {
      passes(1);
      advance(20);
      std::this_thread::sleep_for(5ms);
      if (peer_->runs(address)) return false;
    }
    return true;
  }

  std::unique_ptr<Station> peer_;
  std::optional<Traced> traced_;
};

// The first emergency of a run and every later one is the station's own stop of
// everything, at once, so that other throttles' trains stop too.
TEST_P(Stations, S1_EveryEmergencyIsTheStationsStopOfEverything) {
  operating();
  for (int n = 1; n <= 3; ++n) {
    const size_t before = peer_->stopsofall();
    const bool others = peer_->otherdrives(5);
    if (others) {
      ASSERT_TRUE(within(2s, [&] { return peer_->runs(5); })) << "emergency " << n;
    }
    const auto pressed = Clock::now();
    emergency();
    EXPECT_TRUE(by(pressed + STOPTIME, [&] { return peer_->stopsofall() > before; }))
        << "emergency " << n;
    if (others) {
      EXPECT_TRUE(within(STOPTIME, [&] { return !peer_->runs(5); })) << "emergency " << n;
    }
    ASSERT_TRUE(within(2s, [&] { return peer_->trackon(); })) << "emergency " << n;
  }
}

// After a stop, the locomotive's own or the emergency, nothing moves it again: no speed
// still queued, no replay, no repeat of an older command.
TEST_P(Stations, S2_NothingMovesATrainAfterAStop) {
  operating();
  driving();
  throttle[KEYBOARD].speed = 0;
  passes(1);
  EXPECT_TRUE(standsstill(3)) << "after its own stop";
  throttle[KEYBOARD].speed = 24;
  passes(1);
  emergency();
  EXPECT_TRUE(standsstill(3)) << "after the emergency";
}

// A stop reaches the station at once, also behind a controller that floods it: a speed
// that changes at every pass, the passes at the full rate of a busy console.
TEST_P(Stations, S3_AStopReachesTheStationBehindAFlood) {
  operating();
  driving();
  for (int n = 0; n < 200; ++n) {
    throttle[KEYBOARD].speed = static_cast<int16_t>(4 + n % 28);
    passes(1);
    std::this_thread::sleep_for(1ms);
  }
  throttle[KEYBOARD].speed = 0;
  const auto stopped = Clock::now();
  passes(1);
  const bool ontime = within(STOPTIME, [&] { return !peer_->runs(3); });
  within(5s, [&] { return !peer_->runs(3); });
  EXPECT_TRUE(ontime)
      << "stopped after "
      << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stopped).count()
      << " ms";
}

// The emergency keeps the track off until HOME, whoever switches it on meanwhile.
TEST_P(Stations, S6_TheEmergencyKeepsTheTrackOffUntilHome) {
  operating();
  bool switched = false, offagain = false;
  emergency([&] {
    ASSERT_TRUE(within(2s, [&] { return !peer_->trackon(); }));
    switched = peer_->otherpoweron();
    if (switched) offagain = within(TRACKTIME, [&] { return !peer_->trackon(); });
  });
  if (!switched) GTEST_SKIP() << "no other client can reach this station";
  EXPECT_TRUE(offagain);
  EXPECT_TRUE(within(2s, [&] { return peer_->trackon(); })) << "on again after HOME";
}

// A failed link is noticed in time (the console's emergency), and on the next link the
// stop of everything goes before anything that moves a train.
TEST_P(Stations, S5_AFailedLinkIsNoticedAndTheNextLinkStopsFirst) {
  operating();
  driving();
  const auto failed = Clock::now();
  const auto limit = peer_->fail();
  if (limit == Clock::duration::zero()) GTEST_SKIP() << "its link cannot fail";
  const bool noticed = by(failed + limit, [&] {
    passes(1);
    advance(20);
    return c.emergency != 0;
  });
  ASSERT_TRUE(noticed) << "not noticed within " << limit.count() << " ms";
  const size_t from = peer_->reached();
  peer_->mend();
  emergency([&] { EXPECT_TRUE(within(5s, [&] { return peer_->stopsfirst(from); })); });
  EXPECT_TRUE(peer_->stopsfirst(from));
}

// A start never sets a train moving, whatever the setup file kept.
TEST_P(Stations, S7_AStartSetsNoTrainMoving) {
  locos[3].active = 1;
  locos[3].throttle = KEYBOARD;
  locos[3].speed = 20;
  throttle[KEYBOARD].speed = 20;
  operating();
  EXPECT_TRUE(standsstill(3));
}

// A quit stops and releases the console's own locomotives, and leaves running what the
// station's other throttles drive.
TEST_P(Stations, S7_AQuitStopsOnlyTheConsolesOwnTrains) {
  operating();
  driving();
  const bool others = peer_->otherdrives(5);
  if (others) {
    ASSERT_TRUE(within(2s, [&] { return peer_->runs(5); }));
    // On a layout the other throttle has been at work a while before the quit: the
    // backend has heard it, which a train set running a moment ago does not promise.
    for (const auto end = Clock::now() + 200ms; Clock::now() < end;) {
      passes(1);
      advance(20);
      std::this_thread::sleep_for(5ms);
    }
  }
  quit();
  setdriver(nullptr);
  traced_.reset();
  peer_->exit();
  EXPECT_TRUE(within(2s, [&] { return !peer_->runs(3); }));
  if (others) {
    EXPECT_FALSE(within(1s, [&] { return !peer_->runs(5); }))
        << "another throttle's train was stopped";
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, Stations, ::testing::ValuesIn(stationrows()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace conformance
