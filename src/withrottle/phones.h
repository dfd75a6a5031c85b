#pragma once
// Phones as throttles of the console. A phone's throttle (one throttle key of one
// client) that acquires a locomotive takes a free hand throttle 1-8, one with nothing
// plugged in and no other phone, and ties the locomotive to it as the locomotive dialog
// does; its speed, direction and functions then drive that throttle record, and the
// loco update engine carries them to the track as it does a lever's. What phones ask
// is queued as it arrives and applied in the operate loop's phone step; what changes on
// their locomotives elsewhere is told to them as the protocol's action lines. Nothing
// of a phone stays in the tables when it lets go, so the setup file never holds one.
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "operate/remote.h"
#include "state/records.h"
#include "withrottle/mdns.h"
#include "withrottle/protocol.h"
#include "withrottle/server.h"
#include "withrottle/trackwatch.h"

namespace withrottle {

// A phone's speed 0-126 as a speed code on the step scale of spmode (1: 14 steps,
// else 28): 0 stops, any other speed moves, 126 is full speed.
int speedcode(int v, int spmode);
// A speed code as a phone's speed: -1 for the emergency stop.
int phonespeed(int code, int spmode);

class Phones : public Handler, public Remote {
 public:
  static constexpr int HEARTBEAT = 10;      // seconds, as phones are told
  static constexpr int64_t GRACEMS = 2000;  // beyond the period before a phone is stopped
  static constexpr size_t NAMELENGTH = 24;  // of a phone's name on the console
  // Commands waiting for the phone step while a dialog holds the loop; beyond this the
  // oldest go (a phone resends its slider, and the newest lines say what it wants now).
  static constexpr size_t MAXPENDING = 4096;

  Phones() = default;
  ~Phones() override { stop(); }
  Phones(const Phones&) = delete;
  Phones& operator=(const Phones&) = delete;

  // Listens, watches the driver calls, serves in every wait and joins the operate
  // loop; advertises by mDNS when asked. False, with the reason in why, when the
  // endpoint cannot be listened on.
  bool start(const Endpoint& e, bool advertise, std::string& why);
  // Leaves the loop and the waits again and stops advertising; the connections close
  // with the object.
  void stop();
  int port() const { return server_.port(); }
  // A phone connected other than through the listener (see Server::adopt).
  bool connect(int fd) { return server_.adopt(fd); }

  void connected(int id) override;
  void received(int id, const std::string& line) override;
  void disconnected(int id) override;
  void served() override;

  void step() override;
  bool holds(int i) const override;
  bool trackasked() override;
  void quit() override;

 private:
  // What a phone was last told of one locomotive.
  struct Shown {
    int code = -1, dir = -1, spmode = -1;
    std::array<int, 5> flags = {-1, -1, -1, -1, -1};
  };
  struct Held {
    int loco;
    trinfo before;  // the record as it was before the phone took it
    Shown shown;
  };
  // One throttle of a phone (one throttle key) and the hand throttle it drives.
  struct Cab {
    int hand = -1;  // 0-7, -1 none yet
    thinfo before;  // the hand throttle's record before the phone took it
    std::vector<Held> locos;
  };
  struct Session {
    std::string name;
    bool monitored = false;  // heartbeat monitoring asked for
    int64_t heard = 0;       // ms of the last line
    bool gone = false;
    bool expired = false;
    std::map<char, Cab> cabs;
  };
  // A locomotive let go of, stopping for one pass before it is released.
  struct Stopping {
    int loco;
    trinfo before;
  };
  // A console locomotive tied to the hand throttle that a phone has taken.
  struct Parked {
    int loco;
    int hand;
  };
  // Who drives a locomotive besides the asking phone throttle: another phone's throttle
  // (its session and key), or a throttle of the console in use.
  struct Owner {
    int session = 0;  // 0: no phone
    char key = 0;
    bool console = false;
  };

  void sendinfo(int id);
  void refuse(int id, const std::string& why) { server_.send(id, "HM" + why); }

  void apply(int id, Session& s, const Command& cmd);
  void acquire(int id, Session& s, const Command& cmd);
  void release(int id, Session& s, const Command& cmd);
  void act(int id, Session& s, const Command& cmd);
  void turnout(int id, const Command& cmd);
  void startroute(int id, const Command& cmd);

  int freethrottle() const;
  Owner owner(int loco, const Cab& asking) const;
  void take(Session& s, Cab& cab, int hand);
  void giveback(Session& s, Cab& cab);
  void unpark(int hand);
  void letgo(const Cab& cab, const Held& h);
  void letgoall(int id, Session& s);
  void finishstops();
  void checklost();
  void checkroute();

  Shown view(const Cab& cab, const Held& h) const;
  void sendstate(int id, char key, Held& h);
  void report();
  void reportswitch(switchpos p);

  std::string power() const;
  std::vector<std::vector<std::string>> turnoutlist() const;
  std::vector<std::string> routenames() const;

  Server server_{*this};
  TrackWatch track_;
  Advert advert_;
  bool started_ = false;
  std::map<int, Session> sessions_;
  std::deque<std::pair<int, Command>> pending_;
  std::vector<Stopping> stopping_;
  std::vector<Parked> parked_;
  std::map<int, int> switches_;  // switch number: 2 closed, 4 thrown, as commanded
  bool listdue_ = false;         // a turnout is new since the list was last sent
  std::string seenroute_;        // the running route at the last look, empty for none
  bool routeshown_ = false;      // it is one of the listed routes, shown to phones as active
  bool trackasked_ = false;
  int shownemergency_ = 0;
  std::string shownpower_;
};

}  // namespace withrottle
