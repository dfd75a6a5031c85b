// Browsers driving the running console through the remote sessions: a page on loopback
// sends the page's messages, the operate loop runs on the test clock, and the driver
// calls and what the page is told are checked.
#include "web/browsers.h"

#include <fstream>
#include <memory>
#include <sstream>

#include "operate/loop.h"
#include "pageclient.h"
#include "platform/conio.h"
#include "platform/waiters.h"
#include "roster/book.h"
#include "state/setupfile.h"
#include "state/tables.h"
#include "support/scenario.h"

namespace {

class BrowserPages : public Scenario {
 protected:
  remote::Sessions layer;
  std::unique_ptr<web::Browsers> browsers;
  std::string pin;

  void SetUp() override {
    Scenario::SetUp();
    serve(pin);  // before start-up, so the track's power is seen
    running();
  }
  void TearDown() override {
    browsers.reset();
    Scenario::TearDown();
  }
  void serve(const std::string& pin) {
    browsers = std::make_unique<web::Browsers>(layer, pin);
    std::string why;
    ASSERT_TRUE(browsers->start({"127.0.0.1", 0}, why)) << why;
  }
  // A pass of the loop, as often as the layout is looked at.
  void pass() {
    advance(web::Browsers::LOOKMS);
    passes(1);
  }
  // Whether, after some passes, a wait of 100 ms was woken by what the server keeps.
  bool wokenwhenidle() {
    passes(3);
    const uint64_t before = platform::wakeups();
    platform::waitfor({}, 100);
    return platform::wakeups() != before;
  }
  // A page whose socket is open, its greeting read, from a loopback address of its own;
  // its reads run passes while serving.
  bool serving = true;
  std::unique_ptr<PageClient> page(const char* from = "127.0.0.1") {
    auto p = std::make_unique<PageClient>(
        browsers->port(),
        [this] {
          if (serving) pass();
        },
        from);
    EXPECT_EQ(p->upgrade("http://" + p->host()), 101);
    EXPECT_NE(p->waitfor("\"hello\""), "");
    return p;
  }
  // The last message of a type, as JSON (null when none came).
  static web::json last(PageClient& p, const std::string& type) {
    web::json found;
    for (const std::string& m : p.messages()) {
      const web::json j = web::json::parse(m);
      if (j["type"] == type) found = j;
    }
    return found;
  }
  // Waits until the page was told the cab list satisfies what.
  bool cabs(PageClient& p, const std::function<bool(const web::json&)>& what) {
    return p.until([&] {
      const web::json j = last(p, "cabs");
      return !j.is_null() && what(j["cabs"]);
    });
  }
  bool calledsoon(PageClient& p, const std::string& line) {
    return p.until([&] { return called(line); });
  }
  // Takes locomotive loco on page p; the cab's number.
  int take(PageClient& p, int loco) {
    p.send(R"({"type":"take","loco":)" + std::to_string(loco) + "}");
    int cab = 0;
    cabs(p, [&](const web::json& list) {
      for (const auto& c : list)
        if (c["loco"] == loco) cab = c["cab"];
      return cab != 0;
    });
    return cab;
  }
};

TEST(SessionToken, ThirtyTwoHexDigitsNeverTheSameTwice) {
  const std::string a = web::newtoken(), b = web::newtoken();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
  EXPECT_NE(a, b);
}

TEST_F(BrowserPages, TakeDriveAndRelease) {
  auto p = page();
  const int cab = take(*p, 3);
  ASSERT_NE(cab, 0);
  EXPECT_TRUE(calledsoon(*p, "AH=0A AL=02 BL=03")) << testing::PrintToString(calls());
  EXPECT_TRUE(cabs(*p, [](const web::json& l) { return l[0]["throttle"] == 1; }));
  const std::string id = std::to_string(cab);
  p->send(R"({"type":"speed","cab":)" + id + R"(,"speed":126})");
  EXPECT_TRUE(calledsoon(*p, "AH=0C AL=1F BL=03"));
  EXPECT_TRUE(cabs(*p, [](const web::json& l) { return l[0]["speed"] == 126; }));
  p->send(R"({"type":"direction","cab":)" + id + R"(,"forward":false})");
  EXPECT_TRUE(calledsoon(*p, "AH=0D AL=00 BL=03"));
  p->send(R"({"type":"function","cab":)" + id + R"(,"number":0,"on":true})");
  EXPECT_TRUE(calledsoon(*p, "AH=1F AL=01 BL=03 CL=04"));
  EXPECT_TRUE(cabs(*p, [](const web::json& l) { return l[0]["functions"][0] == true; }));
  // The panel: the phones' type letter, the locomotive on the row.
  EXPECT_TRUE(p->until([&] { return row(17).find(" 1 W ") == 0; })) << row(17);
  p->send(R"({"type":"release","cab":)" + id + "}");
  EXPECT_TRUE(cabs(*p, [](const web::json& l) { return l.empty(); }));
  EXPECT_TRUE(calledsoon(*p, "AH=0B BL=03"));
}

TEST_F(BrowserPages, StopIsAnEmergencyStopOfThatLocomotiveOnly) {
  auto p = page();
  const std::string a = std::to_string(take(*p, 3)), b = std::to_string(take(*p, 4));
  p->send(R"({"type":"speed","cab":)" + a + R"(,"speed":60})");
  p->send(R"({"type":"speed","cab":)" + b + R"(,"speed":60})");
  ASSERT_TRUE(calledsoon(*p, "AH=0C AL=11 BL=04"));
  driver_.clear();
  p->send(R"({"type":"stop","cab":)" + a + "}");
  EXPECT_TRUE(calledsoon(*p, "AH=0C AL=02 BL=03"));
  EXPECT_FALSE(called("AH=0C AL=02 BL=04"));
}

TEST_F(BrowserPages, BadMessagesAreIgnoredWithAReason) {
  auto p = page();
  const std::pair<std::string, std::string> cases[] = {
      {"not json", "Not a JSON object"},
      {R"({"type":"speed","cab":9,"speed":5})", "No throttle 9 on this page"},
      {R"({"type":"take","loco":200})", "must be 1-127"},
  };
  for (const auto& [message, why] : cases) {
    p->clear();
    p->send(message);
    EXPECT_NE(p->waitfor(why), "") << message;
  }
  p->clear();
  p->send(std::string(5000, ' '));
  EXPECT_NE(p->waitfor("Message longer than 4096 bytes"), "");
  EXPECT_TRUE(calls().empty()) << testing::PrintToString(calls());
}

class PinnedPages : public BrowserPages {
 protected:
  PinnedPages() { pin = "2468"; }
};

TEST_F(PinnedPages, WatchingNeedsNoPinDrivingDoes) {
  auto p = page();
  EXPECT_NE(p->waitfor(R"("driving":false)"), "");
  EXPECT_NE(p->waitfor("\"layout\""), "");  // the layout is shown all the same
  p->send(R"({"type":"take","loco":3})");
  EXPECT_NE(p->waitfor("Enter the pin to drive"), "");
  p->send(R"({"type":"pin","pin":"1111"})");
  EXPECT_NE(p->waitfor("Wrong pin"), "");
  p->send(R"({"type":"pin","pin":"2468"})");
  EXPECT_NE(p->waitfor("Wait 1 second before the next try"), "");
  advance(web::Pin::WRONGWAITMS);
  p->send(R"({"type":"pin","pin":"1112"})");
  p->send(R"({"type":"pin","pin":"2468"})");
  EXPECT_NE(p->waitfor("Wait 2 seconds before the next try"), "");
  advance(2 * web::Pin::WRONGWAITMS);
  p->send(R"({"type":"pin","pin":"2468"})");
  EXPECT_NE(p->waitfor(R"({"driving":true,"pin":true,"type":"access"})"), "");
  EXPECT_NE(take(*p, 3), 0);
}

// Someone guessing at another browser never holds up the operator's right pin.
TEST_F(PinnedPages, AWrongPinHoldsUpOnlyItsOwnAddress) {
  auto guesser = page("127.0.0.66"), op = page("127.0.0.1");
  guesser->send(R"({"type":"pin","pin":"1111"})");
  ASSERT_NE(guesser->waitfor("Wrong pin"), "");
  op->send(R"({"type":"pin","pin":"2468"})");
  EXPECT_NE(op->waitfor(R"({"driving":true,"pin":true,"type":"access"})"), "");
  guesser->send(R"({"type":"pin","pin":"2468"})");
  EXPECT_NE(guesser->waitfor("Wait 1 second before the next try"), "");
}

// Stopping the layout needs no pin: whoever sees it may stop it. Resuming does.
TEST_F(PinnedPages, TheEmergencyStopNeedsNoPin) {
  auto p = page();
  p->send(R"({"type":"resume"})");
  EXPECT_NE(p->waitfor("Enter the pin to drive"), "");
  p->send(R"({"type":"emergency"})");
  // Typed ahead: the pass that takes the page's stop has the first as its key (the stop
  // stands in for it), the hold that follows ends with the second.
  ext(platform::HOME);
  ext(platform::HOME);
  EXPECT_NE(p->waitfor(R"("track":"Emergency")"), "");
  EXPECT_NE(p->waitfor(R"("track":"Track on")"), "");
}

// A page's stop of everything is held though its session ends in the same breath (a
// copied tab taking another page's session back): HOME, not the session, ends it.
TEST_F(BrowserPages, AnEmergencyOutlivesTheSessionThatAskedForIt) {
  auto p = page(), q = page();
  const std::string token = web::json::parse(p->waitfor("\"hello\""))["session"];
  q->send(R"({"type":"emergency"})");
  q->send(R"({"type":"rejoin","session":")" + token + R"("})");
  ext(platform::HOME);
  ext(platform::HOME);
  EXPECT_NE(q->waitfor(R"("track":"Emergency")"), "");
  EXPECT_NE(q->waitfor(R"("track":"Track on")"), "");
  EXPECT_EQ(c.emergency, 0);
}

// A page that loses its locomotive to another controller is told who took it.
TEST_F(BrowserPages, APageIsToldWhoTookItsLocomotive) {
  auto a = page(), b = page();
  ASSERT_NE(take(*a, 3), 0);
  b->send(R"({"type":"take","loco":3})");
  ASSERT_NE(b->waitfor("Locomotive 3 is driven from elsewhere"), "");
  ASSERT_NE(take(*b, 3), 0);  // the second take steals
  const std::string second = "Browser #" + std::to_string(2);
  EXPECT_NE(a->waitfor("Locomotive 3 was taken by " + second), "")
      << testing::PrintToString(a->messages());
  EXPECT_TRUE(cabs(*a, [](const web::json& l) { return l.empty(); }));
  type("l3 5\r");  // the console's own assignment
  EXPECT_NE(b->waitfor("Locomotive 3 was taken by the console"), "") << console();
  EXPECT_TRUE(cabs(*b, [](const web::json& l) { return l.empty(); }));
}

// A page whose session is no more when it comes back hears why: the console it talked
// to was restarted, or it was away for longer than the console keeps a session.
TEST_F(BrowserPages, APageBackWithoutItsSessionIsToldWhy) {
  auto p = page();
  p->send(R"({"type":"rejoin","session":"0123456789abcdef0123456789abcdef"})");
  EXPECT_NE(p->waitfor(R"({"type":"gone","why":"the console was restarted"})"), "");
  auto q = page();
  const std::string token = web::json::parse(q->waitfor("\"hello\""))["session"];
  take(*q, 3);
  q->close();
  passes(3);
  advance(web::Browsers::LOSTMS + 1);
  passes(3);
  ASSERT_TRUE(called("AH=0B BL=03"));
  auto r = page();
  r->send(R"({"type":"rejoin","session":")" + token + R"("})");
  EXPECT_NE(r->waitfor(R"("why":"this page was away for more than 10 seconds")"), "");
}

// A page that comes back within ten seconds finds its throttle; after ten seconds
// without it, or at once when the page says it closes, the locomotive stops and is
// released.
TEST_F(BrowserPages, ALostPageLetsGoAfterTenSecondsUnlessItComesBack) {
  auto p = page();
  const std::string token = web::json::parse(p->waitfor("\"hello\""))["session"];
  const std::string cab = std::to_string(take(*p, 3));
  p->send(R"({"type":"speed","cab":)" + cab + R"(,"speed":60})");
  ASSERT_TRUE(calledsoon(*p, "AH=0C AL=11 BL=03"));
  p->close();
  auto q = std::make_unique<PageClient>(browsers->port(), [this] { pass(); });
  ASSERT_EQ(q->upgrade("http://" + q->host()), 101);
  advance(web::Browsers::LOSTMS / 2);
  q->send(R"({"type":"rejoin","session":")" + token + R"("})");
  EXPECT_TRUE(cabs(*q, [](const web::json& l) { return l.size() == 1 && l[0]["loco"] == 3; }));
  driver_.clear();
  advance(web::Browsers::LOSTMS / 2);  // silent since the rejoin, not for ten seconds
  q->send(R"({"type":"alive"})");
  q->messages();
  EXPECT_FALSE(called("AH=0B BL=03"));
  q->close();
  passes(3);  // the link is seen gone
  advance(web::Browsers::LOSTMS + 1);
  passes(3);
  EXPECT_TRUE(called("AH=0C AL=00 BL=03") || called("AH=0C AL=02 BL=03"))
      << testing::PrintToString(calls());
  passes(3);
  EXPECT_TRUE(called("AH=0B BL=03")) << testing::PrintToString(calls());
}

TEST_F(BrowserPages, ASilentPageAndAClosingPageLetGo) {
  auto silent = page();
  take(*silent, 3);
  auto closing = page();
  take(*closing, 4);
  driver_.clear();
  closing->send(R"({"type":"bye"})");
  EXPECT_TRUE(calledsoon(*closing, "AH=0B BL=04"));
  auto closed = page();  // its browser closes the socket as for a closed tab
  take(*closed, 5);
  closed->sendframe(std::string("\x03\xE9", 2), 8);
  EXPECT_TRUE(calledsoon(*closed, "AH=0B BL=05"));
  EXPECT_FALSE(called("AH=0B BL=03"));
  advance(web::Browsers::LOSTMS + 1);
  passes(5);
  EXPECT_TRUE(called("AH=0B BL=03"));
  EXPECT_TRUE(silent->closedbyserver());
}

TEST_F(BrowserPages, TheLayoutIsPushedAsItChanges) {
  auto p = page();
  EXPECT_NE(p->waitfor(R"("track":"Track on")"), "");
  p->clear();
  type("l5 2\r");
  EXPECT_NE(p->waitfor(R"("locos":[5])"), "");
  EXPECT_NE(p->waitfor("Loco 5 assigned to throttle 2"), "");
  type(" ");  // the hold ends with HOME, typed ahead
  ext(platform::HOME);
  EXPECT_NE(p->waitfor(R"("track":"Emergency")"), "");
  EXPECT_NE(p->waitfor(R"("track":"Track on")"), "");
  for (int i = 0; i <= web::Browsers::CONSOLEMS / web::Browsers::LOOKMS; ++i) pass();
  const size_t seen = p->messages().size();  // the console's last lines were told too
  for (int i = 0; i < 5; ++i) pass();
  EXPECT_EQ(p->messages().size(), seen);  // nothing changed: nothing is sent
}

// The switches set since the start, in number order, each thrown or not: a page given
// them when it opens, and again as they change.
TEST_F(BrowserPages, TheSwitchesAreToldAsTheyAreSet) {
  const auto switches = [](PageClient& p) {
    web::json found;
    for (const std::string& m : p.messages())
      if (const web::json j = web::json::parse(m); j.contains("switches")) found = j["switches"];
    return found;
  };
  type("w8-\r");
  passes(2);
  type("w5+\r");
  passes(2);
  auto p = page();
  EXPECT_EQ(switches(*p), web::json::parse(R"([{"number":5,"thrown":false},
                                                {"number":8,"thrown":true}])"));
  p->clear();
  type("w5-\r");
  EXPECT_TRUE(p->until([&] { return !switches(*p).is_null(); }));
  EXPECT_EQ(switches(*p), web::json::parse(R"([{"number":5,"thrown":true},
                                                {"number":8,"thrown":true}])"));
}

// The layout is built only for an open page and only when something changed: with no
// page, or a page open on a layout that stands still, nothing wakes an idle console.
TEST_F(BrowserPages, NothingWakesAnIdleConsoleWithNoPageOrAStillLayout) {
  EXPECT_FALSE(wokenwhenidle());
  auto p = page();
  p->messages();
  EXPECT_FALSE(wokenwhenidle());
}

// A change just after the pages were told is held back for LOOKMS; a timer ends the
// wait then and the pages are told, with no other traffic and no pass of the loop.
TEST_F(BrowserPages, AChangeHeldBackIsToldWhenItsTimeComes) {
  auto p = page();
  p->clear();
  type("l5 2\r");
  passes(2);
  advance(web::Browsers::LOOKMS);
  const uint64_t before = platform::wakeups();
  platform::waitfor({}, 1000);
  EXPECT_NE(platform::wakeups(), before);
  serving = false;
  EXPECT_NE(p->waitfor(R"("locos":[5])"), "");
}

// Console lines that a busy bus scrolls at every pass are told every CONSOLEMS, the
// last of them too once the console stands.
TEST_F(BrowserPages, ABusyConsoleIsToldAtItsOwnPace) {
  auto p = page();
  p->clear();
  serving = false;
  const int looks = 20;
  for (int i = 0; i < looks; ++i) {
    cprintf("line %d\r\n", i);
    pass();
  }
  size_t told = 0;
  for (const std::string& m : p->messages()) told += m.find("\"console\"") != std::string::npos;
  EXPECT_LE(told, size_t(looks * web::Browsers::LOOKMS / web::Browsers::CONSOLEMS + 1));
  EXPECT_GE(told, 2u);
  serving = true;
  EXPECT_NE(p->waitfor("line 19"), "");
}

// Quitting while a page drives writes the setup file as without browsers.
TEST_F(BrowserPages, NothingOfABrowserReachesTheSetupFile) {
  std::string why;
  ASSERT_TRUE(savesetup(program_ + ".CFG", why)) << why;
  const auto bytes = [this] {
    std::ifstream in(program_ + ".CFG", std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  };
  const std::string without = bytes();
  auto p = page();
  const std::string cab = std::to_string(take(*p, 3));
  p->send(R"({"type":"speed","cab":)" + cab + R"(,"speed":80})");
  p->send(R"({"type":"function","cab":)" + cab + R"(,"number":2,"on":true})");
  ASSERT_TRUE(calledsoon(*p, "AH=1F AL=01 BL=03 CL=01"));
  type("xy");
  EXPECT_FALSE(passes(1));
  quit();
  EXPECT_EQ(bytes(), without);
}

TEST_F(BrowserPages, ASwitchFromThePage) {
  auto p = page();
  p->send(R"({"type":"switch","number":7,"thrown":true})");
  EXPECT_TRUE(calledsoon(*p, "AH=21 AL=01 BX=0002 CL=04"))
      << testing::PrintToString(calls()) << console();
  EXPECT_NE(p->waitfor(R"({"number":7,"thrown":true})"), "");
}

}  // namespace

// With the operator's roster the page is told each locomotive's name, its labels and
// which functions act while held; a cab says its locomotive's steps.
TEST_F(BrowserPages, TheRosterByNameWithLabelsAndMomentaryFunctions) {
  roster::Book book;
  std::string why;
  ASSERT_TRUE(book.open(std::string(VURIDA_TEST_DATA) + "/roster", why)) << why;
  layer.useroster(&book);
  auto p = page();
  web::json entry;
  for (const std::string& m : p->messages()) {
    const web::json j = web::json::parse(m);
    if (j["type"] == "layout" && j.contains("roster"))
      for (const auto& e : j["roster"])
        if (e["loco"] == 35) entry = e;
  }
  ASSERT_FALSE(entry.is_null());
  EXPECT_EQ(entry["name"], "V 100 2335");
  EXPECT_EQ(entry["functions"][2], (web::json{{"label", "Pfeife"}, {"momentary", true}}));
  EXPECT_EQ(entry["functions"][1], (web::json{{"label", "Fernlicht"}, {"momentary", false}}));
  ASSERT_NE(take(*p, 35), 0);
  EXPECT_TRUE(cabs(*p, [](const web::json& l) { return l[0]["steps"] == 28; }));
}
