#pragma once
// Advertises the server as "_withrottle._tcp" through the mDNS responder of the machine
// (avahi-daemon), so that phones find it without an address typed in. The responder's
// client library talks to it from a thread of its own. Where no responder runs the
// server works all the same, and a diagnostic says so at exit.
#include <atomic>
#include <string>

struct AvahiThreadedPoll;
struct AvahiClient;
struct AvahiEntryGroup;

namespace withrottle {

class Advert {
 public:
  Advert() = default;
  ~Advert();
  Advert(const Advert&) = delete;
  Advert& operator=(const Advert&) = delete;

  // Starts advertising name on port; the responder may come up later.
  void start(const std::string& name, int port);
  // Stops; reports once when the service was never advertised.
  void stop();

 private:
  void connect();
  void publish(AvahiClient* client);
  void rename();
  static void clientstate(AvahiClient* client, int state, void* self);
  static void groupstate(AvahiEntryGroup* group, int state, void* self);

  AvahiThreadedPoll* poll_ = nullptr;
  AvahiClient* client_ = nullptr;
  AvahiEntryGroup* group_ = nullptr;
  std::string name_;
  int port_ = 0;
  std::atomic<bool> advertised_ = false;
  bool started_ = false;
};

}  // namespace withrottle
