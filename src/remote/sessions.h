#pragma once
// The sessions of remote controllers (phones, browsers): which throttles and
// locomotives each holds, their commands applied in every wait, heartbeats, hand-over
// and what each is told. A protocol adapter (withrottle/, web/) speaks its protocol and
// turns it into calls of this layer; the layer speaks to the console only through the
// tables and the functions it shares with the locomotive dialog (tie(), follows(), the
// loco update engine), so a remote controller drives a train as a hand throttle does.
//
// How an adapter uses it:
//   - Sessions& layer is shared by every adapter of the process; an adapter calls
//     join() once when it starts serving and leave() when it stops.
//   - For each client: open(client) gives the session id; the Client is the adapter's
//     object that the layer tells things to (see below), and it lives until close(id).
//     When the connection ends, for whatever reason, close(id): its locomotives stop at
//     once and are released.
//   - Every line or message of a client first counts as heard(id); then the adapter
//     calls the command it stands for: acquire, release, speed, ... Commands take effect
//     at once, inside whatever wait the console is in: stops, releases and closes reach
//     the driver before the call returns, speeds, directions and functions at the next
//     served(). Acquires, turnouts, routes and the track power wait for the loop's pass
//     (they change what the console shows), kept per session in order; what a session
//     asks of a throttle whose acquire still waits is applied again, in order, after
//     it. Queries (query()) are answered through the Client in the same order.
//   - At the end of each serve of its sockets the adapter calls served(): heartbeats are
//     checked, what is due goes to the driver, and the clients hear what changed.
//   - The layer may end a session itself (taken over by a reconnect with the same
//     device id, heartbeat lost for three periods): it calls Client::close(), and the
//     adapter closes the connection; the session is gone already, no close(id) needed.
// Nothing of a session stays in the tables when it lets go, so the setup file never
// holds one.
#include <array>
#include <bitset>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "operate/remote.h"
#include "platform/waiters.h"
#include "remote/trackwatch.h"
#include "state/records.h"
#include "state/tables.h"

namespace roster {
class Book;
struct Entry;
}  // namespace roster

namespace remote {

// A remote speed 0-126 (the 128-step scale) as a speed code on the step scale of
// spmode (1: 14 steps, else 28): 0 stops, any other speed moves, 126 is full speed.
int speedcode(int v, int spmode);
// A speed code as a remote speed: -1 for the emergency stop.
int remotespeed(int code, int spmode);

// All locomotives of a throttle, where a command names one.
constexpr int ALL = -1;
// The functions a locomotive has: F0 the light, F1-F4.
constexpr int NFUNCTIONS = 5;

// What the layer tells one session. Locomotives are their numbers 1-127, keys the
// adapter's throttle keys (a character, a number) as it gave them.
class Client {
 public:
  virtual ~Client() = default;
  // Answer to acquire: the session holds the locomotive now; its state follows.
  virtual void acquired(int key, int loco) = 0;
  // Answer to acquire: another controller drives it; acquire with steal takes it anyway.
  virtual void inuse(int key, int loco) = 0;
  // The session holds the locomotive no more (let go, stolen, taken by the console).
  virtual void released(int key, int loco) = 0;
  // Told just before released() when the session did not let go itself: who took it
  // ("taken by the console", "taken by Browser #4", "released at the console").
  virtual void lost(int /*key*/, int /*loco*/, const std::string& /*why*/) {}
  // The state of a held locomotive, each time it differs from what was told.
  virtual void speed(int key, int loco, int v) = 0;  // 0-126, -1 emergency stop
  virtual void direction(int key, int loco, bool forward) = 0;
  virtual void function(int key, int loco, int n, bool on) = 0;  // n: 0 light, 1-4
  virtual void stepmode(int key, int loco, int spmode) = 0;      // 1: 14 steps, 2: 28
  // A refusal or a notice for the person holding the controller.
  virtual void alert(const std::string& text) = 0;
  // The layout: track power (0 off, 1 on, 2 unknown), a turnout set (closed or
  // thrown; a new one too: the list is asked for with turnouts()), the route list
  // changed (ask routes()), a route shown active or inactive.
  virtual void power(int state) = 0;
  virtual void turnout(int n, bool closed) = 0;
  virtual void routelist() = 0;
  virtual void route(const std::string& name, bool active) = 0;
  // The roster changed (a locomotive came under control or left it): ask roster().
  virtual void rosterlist() {}
  // The layer ended the session: close the connection.
  virtual void close() = 0;
};

// A held locomotive as a session set it (for queries): speed 0-126 (-1 emergency
// stop), direction, functions 0-4.
struct LocoState {
  int speed = 0;
  bool forward = true;
  std::array<bool, NFUNCTIONS> functions{};
  int spmode = 2;
};

class Sessions : public Remote {
 public:
  static constexpr int64_t PERIODMS = 10000;  // the heartbeat period clients are told
  static constexpr int64_t GRACEMS = 2000;    // beyond the period before a client is stopped
  static constexpr int LOSTPERIODS = 3;       // periods without a word before it is closed
  static constexpr size_t NAMELENGTH = 24;    // of a client's name on the console
  // Acquires, turnouts and routes of one session waiting for the loop's pass; beyond
  // this its oldest go. Other sessions' are not touched.
  static constexpr size_t MAXPENDING = 64;

  Sessions() = default;
  ~Sessions() override;
  Sessions(const Sessions&) = delete;
  Sessions& operator=(const Sessions&) = delete;

  // An adapter starts or stops serving; the first one puts the layer into the operate
  // loop and in front of the driver, the last one takes it out again.
  void join();
  void leave();

  // ---- sessions ------------------------------------------------------------------
  // kind names such clients on the console ("Phone #3 on throttle 1").
  int open(Client& client, const std::string& kind);
  void close(int id);
  // The client's unique device id: an older session with the same id is closed and
  // its locomotives are handed to this one without a steal prompt.
  void identify(int id, const std::string& device);
  void name(int id, const std::string& name);
  // A line or message came: the heartbeat is fed.
  void heard(int id);
  // Heartbeat monitoring on or off for the session.
  void monitor(int id, bool on);
  // False when what the sessions did since the last pass needs no pass until the
  // screen is next shown: speeds, directions, functions, stops and queries reached the
  // track and the clients already.
  bool served();
  // An adapter's own deadline (a page's grace): every wait serves the adapters by the
  // moment at (msecs), though no client says a word; one a owner, replaced by the
  // next, -1 for none.
  void timer(const void* owner, int64_t at);

  // ---- throttles: key is the session's throttle, loco 1-127 or ALL ---------------
  void acquire(int id, int key, int loco, bool steal);
  void release(int id, int key, int loco);
  // v 0-126; a negative speed is an emergency stop.
  void speed(int id, int key, int loco, int v);
  void direction(int id, int key, int loco, bool forward);
  // Button n pressed or released: functions toggle on the press; a momentary one (of
  // the roster, else F2, the horn) is on while held.
  void button(int id, int key, int loco, int n, bool pressed);
  void force(int id, int key, int loco, int n, bool on);
  void estop(int id, int key, int loco);
  void idle(int id, int key, int loco);
  // The held locomotives of a throttle, with their state; empty when it holds none.
  std::vector<std::pair<int, LocoState>> state(int id, int key) const;
  // Asks for the speed, direction or step mode of held locomotives: the answer comes as
  // the Client's speed(), direction() or stepmode(), also for an acquire still waiting.
  enum Ask { askspeed, askdirection, askstepmode };
  void query(int id, int key, int loco, Ask what);

  // ---- the layout ------------------------------------------------------------------
  void power(int id, bool on);
  // op: 'C' close, 'T' throw, '2' toggle.
  void turnout(int id, int n, char op);
  void route(int id, const std::string& name);
  int powerstate() const;
  // Switches set since start: number, closed.
  std::vector<std::pair<int, bool>> turnouts() const;
  // The route scripts a client may start, with the one shown active.
  std::vector<std::pair<std::string, bool>> routes() const;
  // The roster: the operator's entries that the console can drive, then the
  // locomotives under control that none of them names; number and name.
  std::vector<std::pair<int, std::string>> roster() const;
  // The operator's roster, which names locomotives and labels their functions; none
  // without one.
  void useroster(roster::Book* book) { book_ = book; }
  // The roster entry of a locomotive, or nullptr.
  const roster::Entry* rostered(int loco) const;
  // Counts the changes of the operator's roster.
  unsigned rosterversion() const;
  // Whether a function of a locomotive acts while held: a roster's non-lockable one,
  // else F2, the horn.
  bool momentary(int loco, int n) const;

  // ---- the operate loop ------------------------------------------------------------
  void step() override;
  bool holds(int i) const override;
  bool trackasked() override;
  void quit() override;

 private:
  // What a client was last told of one locomotive.
  struct Shown {
    int code = -1, dir = -1, spmode = -1;
    std::array<int, NFUNCTIONS> flags = {-1, -1, -1, -1, -1};
  };
  struct Held {
    int loco;
    trinfo before;  // the record as it was before the session took it
    Shown shown;
    int asked = -1;  // the speed 0-126 the session set, while the track runs it
  };
  // One throttle of a session and the hand throttle it drives.
  struct Cab {
    int hand = -1;  // 0-7, -1 none yet
    thinfo before;  // the hand throttle's record before the session took it
    std::vector<Held> locos;
  };
  // What waits for the loop's pass: acquires and the layout's commands, and what a
  // session asks of a throttle while an acquire of it waits, so that it is applied
  // again, in order, once the locomotive is there.
  struct Pending {
    enum Kind {
      acquire,
      turnout,
      route,  // the pass's own
      release,
      speed,
      direction,
      button,
      force,
      estop,
      idle,
      query  // kept behind an acquire
    } kind;
    int key = 0, n = 0;  // n: the locomotive, or the switch
    int value = 0;       // speed, function
    bool flag = false;   // steal, forward, pressed, on
    char op = 0;
    std::string name;
  };
  struct Session {
    Client* client = nullptr;
    std::string kind;
    std::string name;
    std::string device;
    bool monitored = false;
    int64_t heard = 0;              // ms of the last line
    bool stopped = false;           // stopped for a lost heartbeat
    const char* toldoff = nullptr;  // why the track takes only stops, as told
    std::map<int, Cab> cabs;
    std::deque<Pending> pending;
  };
  // A locomotive let go of, stopping for one pass before it is released.
  struct Stopping {
    int loco;
    trinfo before;
  };
  // A console locomotive tied to the hand throttle that a session has taken.
  struct Parked {
    int loco;
    int hand;
  };
  // Who drives a locomotive besides the asking throttle: another session's throttle,
  // or a throttle of the console in use.
  struct Owner {
    int session = 0;  // 0: none
    int key = 0;
    bool console = false;
  };

  // The layer's deadlines as a timer of the platform: every wait of the console ends by
  // the next one and serves the adapters, so that a silent client is stopped on time
  // whatever the console waits for.
  class Deadlines : public platform::Waiter {
   public:
    explicit Deadlines(Sessions& layer) : layer_(layer) {}
    void fds(std::vector<pollfd>&) override {}
    void serve() override { serveready(nullptr, 0); }
    bool serveready(const pollfd*, size_t) override;
    int64_t due() override;

   private:
    Sessions& layer_;
  };
  // The next moment (msecs) a deadline falls due, -1 for none.
  int64_t nextdeadline() const;

  Session* find(int id);
  Cab* cab(int id, int key);
  std::vector<Held*> targets(Cab& cab, int loco);
  void queue(int id, Pending p);
  void behind(int id, const Pending& p);
  bool acquiring(int id, int key);
  static bool replaceable(const Pending& p);
  void apply(int id, Session& s, const Pending& p);
  void doacquire(Session& s, int key, int loco, bool steal);
  void doturnout(int id, int n, char op);
  void doroute(int id, const std::string& name);
  static std::vector<std::string> folderroutes();
  static bool listable(const std::string& name);
  void send(Cab& cab);

  int freethrottle() const;
  Owner owner(int loco, const Cab& asking) const;
  void take(Session& s, Cab& cab, int hand);
  void giveback(Session& s, Cab& cab);
  void unpark(int hand);
  void letgo(const Cab& cab, const Held& h);
  void letgoall(Session& s);
  void end(int id);
  void finishstops();
  void checklost();
  void checkroute();
  void checkheartbeats();
  void checkroster();
  void checkemergency();
  bool loopdue();
  void standall();
  const char* trackoff() const;
  bool refusedoff(Session& s);

  static bool heading(const Cab& cab, const Held& h);
  static int told(int code, int spmode, const Held& h);
  Shown view(const Cab& cab, const Held& h) const;
  void report();
  void reportswitch(switchpos p);
  void note(const std::string& line) { notes_.push_back(line); }

  TrackWatch track_;

  Deadlines deadlines_{*this};
  std::map<const void*, int64_t> timers_;  // the adapters' deadlines

  int joined_ = 0;
  int nextid_ = 1;
  std::map<int, Session> sessions_;
  std::vector<Stopping> stopping_;
  std::vector<Parked> parked_;
  std::vector<std::string> notes_;        // console lines waiting for the loop's pass
  std::map<int, int> switches_;           // switch number: 2 closed, 4 thrown, as commanded
  std::string seenroute_;                 // the running route at the last look, empty for none
  std::set<std::string> ran_;             // routes that ran from elsewhere than the folder
  mutable std::set<std::string> listed_;  // every route name the clients were given
  bool routeshown_ = false;               // it is one of the listed routes, shown as active
  bool trackasked_ = false;
  bool holdasked_ = false;        // a track off from a session, for the next pass to hold
  std::bitset<NLOCOS> rostered_;  // the locomotives under control at the last look
  bool rosterseen_ = false;
  roster::Book* book_ = nullptr;
  unsigned bookversion_ = 0;  // of the roster's entries at the last look
  size_t passsessions_ = 0;   // sessions at the last look of loopdue()
  int shownemergency_ = 0;
  int shownpower_ = -1;
};

}  // namespace remote
