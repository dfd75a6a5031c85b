#pragma once
// Advertises the server as "_withrottle._tcp" through the mDNS responder of the machine
// (avahi-daemon), so that phones find it without an address typed in. The responder's
// client library talks to it from a thread of its own. Where no responder runs the
// server works all the same, and a diagnostic says so at exit.
#include <sys/socket.h>

#include <atomic>
#include <string>

struct AvahiThreadedPoll;
struct AvahiClient;
struct AvahiEntryGroup;

namespace withrottle {

// What a phone can reach of a listener, from the address it is bound to: every address
// of the machine for a listener on all of them, one address on one interface for a
// listener on that address, nothing for a loopback one.
struct Scope {
  bool advertise = true;
  int interface = -1;      // its index, -1 every interface
  int family = AF_UNSPEC;  // AF_INET or AF_INET6 for one address
  std::string address;     // numeric, empty for the machine's own addresses
};
Scope scopeof(const sockaddr_storage& bound);

class Advert {
 public:
  Advert() = default;
  ~Advert();
  Advert(const Advert&) = delete;
  Advert& operator=(const Advert&) = delete;

  // Starts advertising name on port within scope; the responder may come up later.
  void start(const std::string& name, int port, const Scope& scope);
  // Stops; reports once when the service was never advertised.
  void stop();

 private:
  void connect();
  void publish(AvahiClient* client);
  void rename();
  bool addaddress(AvahiClient* client);
  static void clientstate(AvahiClient* client, int state, void* self);
  static void groupstate(AvahiEntryGroup* group, int state, void* self);

  AvahiThreadedPoll* poll_ = nullptr;
  AvahiClient* client_ = nullptr;
  AvahiEntryGroup* group_ = nullptr;
  std::string name_;
  std::string host_;  // the host name published with the one address, empty for none
  int port_ = 0;
  Scope scope_;
  std::atomic<bool> advertised_ = false;
  bool started_ = false;
};

}  // namespace withrottle
