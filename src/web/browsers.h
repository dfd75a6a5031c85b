#pragma once
// Browsers as controllers of the layout: the page's protocol over the remote sessions.
// Each page is one session of the layer, with a card per throttle it took; what it asks
// goes to the layer as a phone's lines do, under the same rules, and what changes is
// pushed to the pages as it happens (they never ask). Every page is also told the
// layout: the track, the nine throttles as the panel has them, the switches set, the
// routes and the console's lines.
//
// A page that loses its link keeps its throttles for LOSTMS, so a reload of the socket
// (a phone's Wi-Fi roaming) finds them again; after that, or at once when the page is
// closed (it says goodbye, or its browser closes the socket), its locomotives are
// stopped and released. A page that stays connected but says nothing for LOSTMS counts
// as lost too. The session's token is told to its page alone, which keeps it in memory
// (not in the tab's storage, which a duplicated tab copies): a page that presents it is
// the same tab back on a new link, so it takes the session over from an older link.
// A page back whose session is gone is told why; one that loses a locomotive it did not
// let go of is told who took it.
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "remote/sessions.h"
#include "state/tables.h"
#include "web/messages.h"
#include "web/pin.h"
#include "web/server.h"
#include "web/view.h"

namespace web {

class Browsers : public Handler {
 public:
  static constexpr int64_t LOSTMS = 10000;
  // The layout and the cards are built only while a page is open and only when what
  // they are made of changed (a page's message counts), and then LOOKMS apart at
  // least, so that a console passing at full rate does not rebuild them for every
  // pass; the console's lines CONSOLEMS apart, the switches SWITCHESMS apart, and the
  // route scripts on disk are looked at once a second while a page is open.
  static constexpr int64_t LOOKMS = 20;
  static constexpr int64_t CONSOLEMS = 100;
  static constexpr int64_t SWITCHESMS = 250;
  static constexpr int64_t ROUTESMS = 1000;
  // Sessions ended for a page that was away, remembered so that the page is told so
  // when it comes back (rather than that the console was restarted).
  static constexpr size_t MAXAWAY = 64;

  Browsers(remote::Sessions& layer, std::string pin) : layer_(layer), pin_(std::move(pin)) {}
  ~Browsers() override { stop(); }
  Browsers(const Browsers&) = delete;
  Browsers& operator=(const Browsers&) = delete;

  // Listens and serves in every wait; false, with the reason, when it cannot listen.
  bool start(const Endpoint& e, std::string& why);
  void stop();
  int port() const { return server_.port(); }
  // A further name browsers reach this machine by (--web-host).
  void knownas(const std::string& name) { server_.knownas(name); }

  void connected(int id) override;
  void received(int id, const std::string& text) override;
  void disconnected(int id, bool closed) override;
  void dropped(int id, const std::string& why) override;
  void served() override;

 private:
  // One page's session, also while its link is down.
  struct Session : remote::Client {
    Browsers* owner = nullptr;
    std::string token;  // the page's proof on rejoin
    int page = 0;       // the connection, 0 while there is none
    int id = 0;         // in the layer
    bool driving = false;
    int64_t heard = 0;  // ms of the last message or of the lost link
    int nextcab = 1;
    int stealable = 0;        // the locomotive a take found in use: taking it again steals
    std::map<int, int> cabs;  // the page's throttles: their locomotive, 0 until taken
    std::string showncabs;

    void acquired(int key, int loco) override;
    void inuse(int key, int loco) override;
    void released(int key, int loco) override;
    void lost(int key, int loco, const std::string& why) override;
    void alert(const std::string& text) override;
    // The cards and the layout are read from the layer and the tables at each serve.
    void speed(int, int, int) override {}
    void direction(int, int, bool) override {}
    void function(int, int, int, bool) override {}
    void stepmode(int, int, int) override {}
    void power(int) override {}
    void turnout(int, bool) override;
    void routelist() override {}
    void route(const std::string&, bool) override {}
    void close() override;
  };

  Session* sessionof(int page);
  void apply(Session& s, const Request& r);
  void drive(Session& s, const Request& r);
  void trypin(Session& s, const std::string& tried);
  void rejoin(Session& s, const std::string& token);
  void gone(Session& fresh, const std::string& token);
  void end(Session& s);
  void tell(int page, const json& message) { server_.send(page, text(message)); }
  void refuse(int page, const std::string& why) {
    tell(page, {{"type", "refused"}, {"reason", why}});
  }
  void sendaccess(const Session& s);
  void sendcabs(Session& s);
  // What the layout and the cards are made of, cheap to take and to compare.
  struct Sources {
    ConsoleCells console{};
    int power = -1;
    bool emergency = false;
    std::array<thinfo, NTHROTTLES> rows{};
    std::array<bool, NINPUTS> held{};
    std::array<int, NLOCOS> ties{};  // the throttle from 1, negative when inverted; 0 none
    std::string route;
    std::vector<std::pair<std::string, bool>> routes;
    std::vector<std::pair<int, std::string>> roster;
    unsigned rosterversion = 0;  // of the operator's roster
    bool operator==(const Sources&) const = default;
  };
  // The parts of the layout, each a member of the layout message; and the cards.
  enum Part : unsigned {
    TRACK = 1,
    THROTTLES = 2,
    SWITCHES = 4,
    ROUTES = 8,
    ROUTE = 16,
    CONSOLE = 32,
    ROSTER = 128,
    ALLPARTS = 63 | 128,
    CARDS = 64
  };
  Sources sources();
  static unsigned differing(const Sources& a, const Sources& b);
  // The parts asked for, each as its text, by name: the switches (thousands once a bus
  // has walked its addresses) written directly, the rest through JSON.
  std::map<std::string, std::string> layout(unsigned parts);
  std::string switchestext() const;
  static std::string layoutmessage(const std::map<std::string, std::string>& parts);
  json roster() const;
  void sendlayout(unsigned parts);
  int64_t look();
  void settimer(int64_t at);
  void checklost();

  remote::Sessions& layer_;
  Server server_{*this};
  Pin pin_;
  bool started_ = false;
  std::map<std::string, std::unique_ptr<Session>> sessions_;  // by token
  std::map<std::string, std::string> shown_;                  // layout part: as last sent
  int64_t lookedat_ = INT64_MIN / 2;
  int64_t routesat_ = INT64_MIN / 2;
  std::deque<std::string> away_;  // tokens of sessions ended for a page away
  int64_t consoleat_ = INT64_MIN / 2;
  int64_t switchesat_ = INT64_MIN / 2;
  std::vector<std::pair<int, bool>> switches_;  // set since start, as last read
  bool switchesmoved_ = false;                  // a switch was set since
  int64_t timerat_ = -1;                        // the server's timer, -1 while none
  Sources shownsources_;                        // as the pages were last told
  bool heard_ = false;  // a page spoke, came, took or let go since the pages were told
};

// 32 hex digits from the system's random source: a session's token, that no other page
// can guess.
std::string newtoken();

}  // namespace web
