#pragma once
// Phones as throttles of the console: the WiThrottle adapter over the remote sessions.
// Each connection is one session of the layer; a phone's line becomes the layer's
// command, and what the layer tells a session becomes the protocol's lines.
#include <cstdint>
#include <map>
#include <memory>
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
  // News (a switch set) waits this long for more to share its write, so that a bus
  // setting switches all the time costs each phone a few writes a second rather than
  // one per pass; it goes with the first serve after that, and a wait ends for it
  // NEWSMS / 2 later at the latest, as a busy console's next pass usually comes first.
  // Anything else a phone is told goes at the end of the serve, with the news before it.
  static constexpr int64_t NEWSMS = 250;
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
    void routelist() override;
    void route(const std::string& name, bool active) override;
    void rosterlist() override;
    void close() override;

    int conn() const { return conn_; }
    // Queues a line, after the news that waits.
    void send(const std::string& line);
    // Queues news; it goes with the next line, or once it is due (telldue()).
    void post(const std::string& line);
    // Queues the news that is due at now; when the next will be, or -1 for none.
    int64_t telldue(int64_t now);
    int session = 0;
    bool toldfunctions = false;  // the phone knows that F5 and above do not exist

   private:
    void tellnews();
    void action(int key, int loco, const std::string& what);

    Phones& phones_;
    int conn_;
    std::string news_;     // lines of news not yet queued, each ending in a line end
    int64_t newsat_ = -1;  // ms when its first line came, -1 for none
  };

  // The news of a phone falls due at (msecs): every wait ends by then.
  void newsdue(int64_t at);
  void sendinfo(int id);
  void apply(Link& link, const Command& cmd);
  void acquire(Link& link, const Command& cmd);
  void act(Link& link, const Command& cmd);
  int target(const Command& cmd) const;
  static void nofunction(Link& link);
  void relistroutes();

  std::string rosterlist() const;
  std::vector<std::string> labels(int loco) const;
  std::string turnouts() const;
  const std::string& turnoutline(int n, bool closed);
  std::string routelist() const;

  remote::Sessions& layer_;
  Server server_{*this};
  Advert advert_;
  bool started_ = false;
  int webport_ = 0;
  int64_t lookedat_ = 0;     // ms of the last look (LOOKMS)
  int64_t newsdue_ = -1;     // ms the first phone's news falls due
  std::string routesshown_;  // the route list as the phones were last given it
  // The last switch news as a line, made once for every phone that hears it.
  int switchshown_ = 0;
  bool closedshown_ = false;
  std::string switchline_;
  std::map<int, std::unique_ptr<Link>> links_;  // by connection
};

}  // namespace withrottle
