#pragma once
// Phones as throttles of the console: the WiThrottle adapter over the remote sessions.
// Each connection is one session of the layer; a phone's line becomes the layer's
// command, and what the layer tells a session becomes the protocol's lines.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "remote/sessions.h"
#include "withrottle/mdns.h"
#include "withrottle/protocol.h"
#include "withrottle/server.h"

namespace withrottle {

class Phones : public Handler {
 public:
  static constexpr int HEARTBEAT = remote::Sessions::PERIODMS / 1000;  // seconds, as told
  // A phone is given the turnout list again at most this often while new switches
  // come (a bus walking its addresses), so that the list never crowds out its lines.
  static constexpr int64_t LISTMS = 1000;
  // A phone from which nothing at all has come for this long is gone, its session ends
  // and its trains stop: each send to a half-open connection would otherwise start the
  // kernel's count again.
  static constexpr int64_t SILENTMS = 30000;
  // How often the phones are looked at for silence, and the folder for route scripts.
  static constexpr int64_t LOOKMS = 1000;

  explicit Phones(remote::Sessions& layer) : layer_(layer) {}
  ~Phones() override { stop(); }
  Phones(const Phones&) = delete;
  Phones& operator=(const Phones&) = delete;

  // Listens, serves in every wait and joins the layer; advertises by mDNS when asked.
  // False, with the reason in why, when the endpoint cannot be listened on.
  bool start(const Endpoint& e, bool advertise, std::string& why);
  // Leaves the waits and the layer again and stops advertising; the connections close
  // with the object.
  void stop();
  int port() const { return server_.port(); }
  // The port of the browser page (--web), told to every phone that connects as "PW"
  // so that it can offer the page; 0 for none.
  void webport(int port) { webport_ = port; }
  // A phone connected other than through the listener (see Server::adopt).
  bool connect(int fd) { return server_.adopt(fd); }
  // Hand throttle i (0-7) is held by a remote controller.
  bool holds(int i) const { return layer_.holds(i); }

  void connected(int id) override;
  void received(int id, const std::string& line) override;
  void disconnected(int id) override;
  bool served() override;

 private:
  // The turnout list as a phone is given it, and the switches it names.
  struct TurnoutList {
    std::string line;
    std::set<int> numbers;
  };

  // One phone's side of its session: what the layer tells it, as lines.
  class Link : public remote::Client {
   public:
    Link(Phones& phones, int conn) : phones_(phones), conn_(conn) {}
    void acquired(int key, int loco) override;
    void inuse(int key, int loco) override;
    void released(int key, int loco) override;
    void speed(int key, int loco, int v) override;
    void direction(int key, int loco, bool forward) override;
    void function(int key, int loco, int n, bool on) override;
    void stepmode(int key, int loco, int spmode) override;
    void alert(const std::string& text) override;
    void power(int state) override;
    void turnout(int n, bool closed) override;
    void turnoutlist() override;
    void routelist() override;
    void route(const std::string& name, bool active) override;
    void rosterlist() override;
    void close() override;

    int conn() const { return conn_; }
    // Whether the phone is to be given the turnout list again now.
    bool listdue() const;
    void listturnouts(const TurnoutList& list);
    int session = 0;
    bool toldfunctions = false;  // the phone knows that F5 and above do not exist

   private:
    void send(const std::string& line) { phones_.server_.send(conn_, line); }
    void action(int key, int loco, const std::string& what);

    Phones& phones_;
    int conn_;
    std::set<int> listed_;  // the switches of the turnout list the phone has
    bool listdue_ = false;  // a switch it has not been given has been set
    int64_t listedat_ = 0;  // ms when it was last given the list
  };

  void sendinfo(int id);
  void apply(Link& link, const Command& cmd);
  void acquire(Link& link, const Command& cmd);
  void act(Link& link, const Command& cmd);
  int target(const Command& cmd) const;
  static void nofunction(Link& link);
  void relistroutes();

  std::string rosterlist() const;
  std::vector<std::string> labels(int loco) const;
  TurnoutList turnouts() const;
  std::string routelist() const;

  remote::Sessions& layer_;
  Server server_{*this};
  Advert advert_;
  bool started_ = false;
  int webport_ = 0;
  int64_t lookedat_ = 0;                        // ms of the last look (LOOKMS)
  std::string routesshown_;                     // the route list as the phones were last given it
  std::map<int, std::unique_ptr<Link>> links_;  // by connection
};

}  // namespace withrottle
