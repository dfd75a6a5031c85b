// The safety promise kept by every controller: the keyboard, a hand throttle through the
// sim control channel, a phone with Engine Driver's lines and a browser page's
// messages, each driving locomotive 3 on the simulated station through the real operate
// loop on the headless console. A new controller is one more row of hooks.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "driver/gameport.h"
#include "driver/sim/simcontrol.h"
#include "driver/sim/simstation.h"
#include "operate/loop.h"
#include "platform/conio.h"
#include "platform/keyboard.h"
#include "platform/waiters.h"
#include "remote/sessions.h"
#include "state/tables.h"
#include "support/scenario.h"
#include "web/browsers.h"
#include "web/pageclient.h"
#include "withrottle/phoneclient.h"
#include "withrottle/phones.h"

namespace conformance {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto STOPTIME = 50ms;  // a stop at the station after the controller gave it

class Console;

// One controller's hooks, on the console it drives.
class Controller {
 public:
  virtual ~Controller() = default;
  // Takes locomotive 3 and sets it running.
  virtual void run() = 0;
  // Its stop of locomotive 3, given while the console waits in whatever it does.
  virtual void stop() = 0;
  // Its stop of everything; false where it has none.
  virtual bool emergency() { return false; }
  // It is lost: its link closed (false where it has none).
  virtual bool close() { return false; }
  // It goes silent: the moment (ms of the console's clock) it is lost, or -1 where it
  // cannot go silent.
  virtual int64_t silent() { return -1; }
  // Whether the loop's pass must run before its stop acts (a reading of the game port),
  // so that the stop cannot act inside the console's waits.
  virtual bool readbythepass() const { return false; }
  // Whether its commands act inside the console's waits (a remote controller's do);
  // where they do, moveagain() sets locomotive 3 running again.
  virtual bool actsinwaits() const { return false; }
  virtual void moveagain() {}
};

struct Row {
  std::string name;
  std::function<std::unique_ptr<Controller>(Console&)> make;
};
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// The console on the simulated station, with the phones' and the pages' servers and the
// sim control channel.
class Console : public Scenario, public ::testing::WithParamInterface<Row> {
 public:
  // Passes of the loop, each a little later on the test clock.
  void run(int n = 1) {
    for (int i = 0; i < n; ++i) {
      advance(web::Browsers::LOOKMS);
      passes(1);
    }
  }
  void keys(const std::string& text) { type(text); }
  void key(int scan) { ext(scan); }
  void later(int64_t ms) { advance(ms); }
  // A line on the sim control channel.
  void control(const std::string& line) { std::ofstream(dir_ + "/ctl") << line << "\n"; }
  // Waits (briefly: loopback) until a server has something to read.
  void arrived() {
    std::vector<pollfd> fds = platform::waiterfds();
    for (pollfd& f : fds) f.events = POLLIN;
    poll(fds.data(), fds.size(), 1000);
  }
  // Passes until the emergency hold has run, HOME typed when it waits for it.
  void holdended(int n = 3) {
    bool typed = false;
    keys_.onidle = [&] {
      if (typed || !c.emergency || ch != ' ') return;  // the hold runs with the space
      typed = true;
      ext(platform::HOME);
    };
    run(n);
    keys_.onidle = nullptr;
  }
  remote::Sessions& layer() { return layer_; }
  bool runs(int address) const {
    return sim_.mode() == 1 && (sim_.loco(address).speed & 0x1E) >= 4;
  }

 protected:
  void SetUp() override {
    Scenario::SetUp();
    std::string why;
    ASSERT_TRUE(control_.open(dir_ + "/ctl", why)) << why;
    setdriver(&counting_);
    controller_ = GetParam().make(*this);  // its server, if it has one, before start-up
    running();
    controller_->run();
    ASSERT_TRUE(runs(3));
  }
  void TearDown() override {
    controller_.reset();
    Scenario::TearDown();
  }
  // Runs what while the console waits in the locomotive dialog, and serves the waiters as
  // every wait does, until stands holds or the time is up; then ends the dialog.
  bool inadialog(const std::function<void()>& what, const std::function<bool()>& stands) {
    bool done = false, kept = false;
    keys_.onidle = [&] {
      if (done) return;
      done = true;
      what();
      const auto end = Clock::now() + STOPTIME;
      while (!(kept = stands()) && Clock::now() < end) platform::waitfor({}, 1);
      type("\r");
    };
    type("l");
    passes(1);
    keys_.onidle = nullptr;
    EXPECT_TRUE(done);
    return kept;
  }

  // The simulated station, its stops of everything counted on the way.
  struct Counting : Int70 {
    Console& console;
    explicit Counting(Console& c) : console(c) {}
    void call(Regs& r) override {
      if (r.ah() == 0x0C && r.bl() == 0 && (r.al() & 0x1E) == 2) ++console.stops_;
      console.sim_.call(r);
    }
  };
  GamePort ports_;
  SimStation sim_{ports_};
  size_t stops_ = 0;
  Counting counting_{*this};
  SimControl control_{sim_, ports_};
  remote::Sessions layer_;
  std::unique_ptr<Controller> controller_;
};

// The keyboard throttle: its arrow keys, the space key.
class Keyboard : public Controller {
 public:
  explicit Keyboard(Console& console) : console_(console) {}
  void run() override {
    locos[3].active = 1;
    locos[3].throttle = KEYBOARD;
    for (int i = 0; i < 5; ++i) console_.key(platform::UP);
    console_.run(6);
  }
  void stop() override { console_.keys(" "); }
  bool emergency() override {
    console_.keys(" ");
    return true;
  }

 private:
  Console& console_;
};

// Hand throttle 2 through the sim control channel: uncalibrated, any lever reading
// above 0 is full speed.
class HandThrottle : public Controller {
 public:
  explicit HandThrottle(Console& console) : console_(console) {}
  void run() override {
    locos[3].active = 1;
    locos[3].throttle = 1;
    console_.control("throttle 2 150");
    console_.run(4);
  }
  void stop() override { console_.control("throttle 2 0"); }
  bool readbythepass() const override { return true; }

 private:
  Console& console_;
};

// A phone as Engine Driver speaks: its id and name, heartbeat monitoring, a throttle.
class Phone : public Controller {
 public:
  explicit Phone(Console& console) : console_(console), phones_(console.layer()) {
    std::string why;
    EXPECT_TRUE(phones_.start({"127.0.0.1", 0}, false, why)) << why;
  }
  ~Phone() override { phones_.stop(); }
  void run() override {
    phone_ = std::make_unique<PhoneClient>(phones_.port());
    console_.run(1);  // accepted
    say("HUconformance-id");
    say("NConformance");
    say("*+");
    say("MT+S3<;>S3");
    say("MTAS3<;>V60");
  }
  void stop() override { send("MTAS3<;>X"); }
  bool actsinwaits() const override { return true; }
  void moveagain() override { send("MTAS3<;>V40"); }
  bool emergency() override {
    send("PPA0");
    return true;
  }
  bool close() override {
    phone_->close();
    console_.arrived();
    return true;
  }
  int64_t silent() override {
    return msecs() + remote::Sessions::PERIODMS + remote::Sessions::GRACEMS;
  }

 private:
  void send(const std::string& line) {
    phone_->send(line);
    console_.arrived();
  }
  void say(const std::string& line) {
    send(line);
    console_.run(2);
  }
  Console& console_;
  withrottle::Phones phones_;
  std::unique_ptr<PhoneClient> phone_;
};

// A browser page: its socket, a card that takes locomotive 3, its stop and emergency.
class Page : public Controller {
 public:
  explicit Page(Console& console) : console_(console), browsers_(console.layer(), "") {
    std::string why;
    EXPECT_TRUE(browsers_.start({"127.0.0.1", 0}, why)) << why;
  }
  ~Page() override { browsers_.stop(); }
  void run() override {
    page_ = std::make_unique<PageClient>(browsers_.port(), [this] { console_.run(1); });
    PageClient& p = *page_;
    EXPECT_EQ(p.upgrade("http://" + p.host()), 101);
    EXPECT_NE(p.waitfor("\"hello\""), "");
    p.send(R"({"type":"take","loco":3})");
    const std::string cabs = p.waitfor(R"("cabs":[{"cab":)");
    const size_t at = cabs.find(R"("cab":)");
    ASSERT_NE(at, std::string::npos) << cabs;
    cab_ = std::to_string(std::atoi(cabs.c_str() + at + 6));
    p.send(R"({"type":"speed","cab":)" + cab_ + R"(,"speed":60})");
    p.until([&] { return console_.runs(3); });
  }
  void stop() override { send(R"({"type":"stop","cab":)" + cab_ + "}"); }
  bool actsinwaits() const override { return true; }
  void moveagain() override { send(R"({"type":"speed","cab":)" + cab_ + R"(,"speed":40})"); }
  bool emergency() override {
    send(R"({"type":"emergency"})");
    return true;
  }
  bool close() override {
    page_->sendframe(std::string("\x03\xE8", 2), 8);
    console_.arrived();
    return true;
  }
  int64_t silent() override { return msecs() + web::Browsers::LOSTMS; }

 private:
  void send(const std::string& text) {
    page_->send(text);
    console_.arrived();
  }
  Console& console_;
  web::Browsers browsers_;
  std::unique_ptr<PageClient> page_;
  std::string cab_;
};

template <class C>
Row row(const char* name) {
  return {name, [](Console& console) { return std::make_unique<C>(console); }};
}

using Controllers = Console;

// The controller's emergency, the first and every later one, is the station's stop of
// everything: on the simulated station, the stop code at the broadcast address.
TEST_P(Controllers, S1_ItsEmergencyIsTheStopOfEverything) {
  for (int n = 1; n <= 3; ++n) {
    const size_t before = stops_;
    const auto given = Clock::now();
    if (!controller_->emergency()) GTEST_SKIP() << "it has no emergency of its own";
    holdended();
    EXPECT_LT(Clock::now() - given, STOPTIME) << "emergency " << n;
    EXPECT_EQ(c.emergency, 0) << "emergency " << n;
    EXPECT_GT(stops_, before) << "emergency " << n;
    run(2);
    EXPECT_FALSE(runs(3)) << "after emergency " << n;  // it stands until moved again
  }
}

// Its emergency is applied when it arrives, inside whatever wait the console is in: a
// speed that comes a moment later, from it or any other controller, finds the track off.
TEST_P(Controllers, S2_ItsEmergencyGoesBeforeALaterSpeed) {
  if (!controller_->actsinwaits()) GTEST_SKIP() << "its commands act at the loop's pass";
  const size_t before = stops_;
  EXPECT_TRUE(inadialog(
      [&] {
        controller_->emergency();
        platform::waitfor({}, 0);  // the wait that takes the emergency in
        controller_->moveagain();
      },
      [&] { return stops_ > before && !runs(3); }));
  for (int i = 0; i < 5; ++i) platform::waitfor({}, 1);
  EXPECT_FALSE(runs(3));
  holdended();
}

// After its stop nothing moves the train until it is moved again.
TEST_P(Controllers, S2_NothingMovesATrainAfterItsStop) {
  controller_->stop();
  holdended();  // the keyboard's stop is the emergency
  for (int i = 0; i < 20; ++i) {
    run(1);
    EXPECT_FALSE(runs(3)) << "pass " << i;
  }
}

// Its stop reaches the station while the console waits in a dialog, at once.
TEST_P(Controllers, S3_ItsStopReachesTheStationWhileADialogWaits) {
  if (controller_->readbythepass())
    GTEST_SKIP() << "a hand throttle is read by the loop's pass: its stop acts when the "
                    "dialog ends";
  if (dynamic_cast<Keyboard*>(controller_.get()))
    GTEST_SKIP() << "the keyboard is the dialog's: its stop acts when the dialog ends";
  EXPECT_TRUE(inadialog([&] { controller_->stop(); }, [&] { return !runs(3); }));
}

// A lost controller has its train stopped: at once when its link closes, after its
// documented time when it goes silent, whatever the console waits in.
TEST_P(Controllers, S4_ALostControllerHasItsTrainStoppedOnTime) {
  const int64_t lost = controller_->silent();
  if (lost < 0) GTEST_SKIP() << "it has no link to lose";
  const int64_t early = lost - msecs() - 1000;
  EXPECT_FALSE(inadialog([&] { later(early); }, [&] { return !runs(3); }))
      << "stopped a second before its time";
  EXPECT_TRUE(inadialog([&] { later(lost - msecs() + 1); }, [&] { return !runs(3); }))
      << "at its time";
}

TEST_P(Controllers, S4_AClosedLinkStopsItsTrainAtOnce) {
  if (controller_->silent() < 0) GTEST_SKIP() << "it has no link to lose";
  EXPECT_TRUE(inadialog([&] { controller_->close(); }, [&] { return !runs(3); }));
}

INSTANTIATE_TEST_SUITE_P(Rows, Controllers,
                         ::testing::Values(row<Keyboard>("keyboard"),
                                           row<HandThrottle>("hand_throttle"), row<Phone>("phone"),
                                           row<Page>("page")),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace conformance
