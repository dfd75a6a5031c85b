/*
 * Works out from the bound address what may be advertised, then keeps a matching service entry
 * registered with Avahi. Starting creates a client whose state callback publishes once the
 * responder runs; the entry group's callback then records success, or picks another name and
 * publishes again. These callbacks share the client, group and names with the owner without a
 * lock, so setup is done before the poll thread starts and teardown after it has stopped.
 */
#include "withrottle/mdns.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

#include "platform/platform.h"

namespace withrottle {

namespace {

const char* const SERVICETYPE = "_withrottle._tcp";
const char* const NORESPONDER =
    "no mDNS responder (avahi-daemon) answered: phones find the WiThrottle server only by "
    "its address and port";

bool loopback(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET)
    return (ntohl(reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr) >> 24) == 127;
  const in6_addr& six = reinterpret_cast<const sockaddr_in6&>(a).sin6_addr;
  if (IN6_IS_ADDR_V4MAPPED(&six)) return six.s6_addr[12] == 127;
  return IN6_IS_ADDR_LOOPBACK(&six);
}

bool wildcard(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET)
    return reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr == htonl(INADDR_ANY);
  return IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr);
}

// The result points into the argument, so it is valid no longer than that is.
const void* rawaddress(const sockaddr* a) {
  if (a->sa_family == AF_INET) return &reinterpret_cast<const sockaddr_in*>(a)->sin_addr;
  return &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr;
}

size_t rawsize(int family) { return family == AF_INET ? sizeof(in_addr) : sizeof(in6_addr); }

// The interface that carries the address, -1 when none does.
int interfaceof(const sockaddr_storage& bound) {
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0) return -1;
  int index = -1;
  const void* mine = rawaddress(reinterpret_cast<const sockaddr*>(&bound));
  // An interface can be listed without an address, hence the null test. The family is compared
  // before the bytes, so both sides have the length that rawsize() gives.
  for (const ifaddrs* i = all; i && index < 0; i = i->ifa_next)
    if (i->ifa_addr && i->ifa_addr->sa_family == bound.ss_family &&
        std::memcmp(rawaddress(i->ifa_addr), mine, rawsize(bound.ss_family)) == 0)
      index = int(if_nametoindex(i->ifa_name));
  freeifaddrs(all);
  return index;
}

}  // namespace

Scope scopeof(const sockaddr_storage& bound) {
  Scope s;
  if (bound.ss_family != AF_INET && bound.ss_family != AF_INET6) return s;
  if (loopback(bound)) s.advertise = false;
  // A wildcard listener keeps the defaults: each interface, either family, the machine's own host
  // name.
  if (!s.advertise || wildcard(bound)) return s;
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(bound.ss_family, rawaddress(reinterpret_cast<const sockaddr*>(&bound)), text,
            sizeof text);
  s.family = bound.ss_family;
  s.address = text;
  s.interface = interfaceof(bound);
  return s;
}

Advert::~Advert() { stop(); }

void Advert::start(const std::string& name, int port, const Scope& scope) {
  // Leaves started_ false, so that stop() does not report a missing responder for a loopback
  // listener.
  if (!scope.advertise) return;
  name_ = name;
  port_ = port;
  scope_ = scope;
  // Set before anything can fail: if no poll or client comes about, stop() still cleans up and
  // reports.
  started_ = true;
  poll_ = avahi_threaded_poll_new();
  if (!poll_) return;
  // The callbacks run in the poll's thread, which starts only after the client exists.
  connect();
  if (client_) avahi_threaded_poll_start(poll_);
}

// A client that waits for the responder when none runs yet.
void Advert::connect() {
  int error = 0;
  // With AVAHI_CLIENT_NO_FAIL a missing daemon is no error; the client waits. The callback can
  // already run inside this call, before client_ is assigned, which is why publish() gets the
  // client as an argument.
  client_ = avahi_client_new(
      avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL,
      [](AvahiClient* c, AvahiClientState s, void* self) { clientstate(c, s, self); }, this,
      &error);
}

void Advert::stop() {
  if (!started_) return;
  started_ = false;
  // The thread ends first, so no callback can run while its objects are freed. The client goes
  // before the poll, whose watches it uses.
  if (poll_) avahi_threaded_poll_stop(poll_);
  if (client_) avahi_client_free(client_);  // frees the entry group too
  if (poll_) avahi_threaded_poll_free(poll_);
  poll_ = nullptr;
  client_ = nullptr;
  group_ = nullptr;
  if (!advertised_) platform::diagnostic(NORESPONDER);
}

void Advert::publish(AvahiClient* client) {
  // One group serves a client for its whole life; a reset empties it for the next round.
  if (!group_)
    group_ = avahi_entry_group_new(
        client,
        [](AvahiEntryGroup* g, AvahiEntryGroupState s, void* self) { groupstate(g, s, self); },
        this);
  // A group with entries is already published or on its way, so a repeated running state adds
  // nothing twice.
  if (!group_ || !avahi_entry_group_is_empty(group_)) return;
  // The address goes into the group first, because the service entry refers to the host name set
  // there.
  if (!scope_.address.empty() && !addaddress(client)) return;
  const AvahiIfIndex where = scope_.interface < 0 ? AVAHI_IF_UNSPEC : scope_.interface;
  const AvahiProtocol proto = scope_.family == AF_INET    ? AVAHI_PROTO_INET
                              : scope_.family == AF_INET6 ? AVAHI_PROTO_INET6
                                                          : AVAHI_PROTO_UNSPEC;
  // A collision here is with a service of this same machine, found at once; one with another
  // machine arrives later in groupstate(). Each round tries a new name, and any other result ends
  // the loop.
  for (;;) {
    const int rc = avahi_entry_group_add_service(
        group_, where, proto, AvahiPublishFlags(0), name_.c_str(), SERVICETYPE, nullptr,
        host_.empty() ? nullptr : host_.c_str(), uint16_t(port_), nullptr);
    if (rc != AVAHI_ERR_COLLISION) break;
    rename();
  }
  avahi_entry_group_commit(group_);
}

// A listener on one address: the service names a host of its own that has that
// address alone, rather than the machine's name with all of its addresses.
bool Advert::addaddress(AvahiClient* client) {
  AvahiAddress a;
  const AvahiProtocol proto = scope_.family == AF_INET ? AVAHI_PROTO_INET : AVAHI_PROTO_INET6;
  if (!avahi_address_parse(scope_.address.c_str(), proto, &a)) return false;
  const char* machine = avahi_client_get_host_name(client);
  // On a machine called "pi" this gives "vurida-pi.local".
  host_ = std::string("vurida-") + (machine ? machine : "host") + ".local";
  const AvahiIfIndex where = scope_.interface < 0 ? AVAHI_IF_UNSPEC : scope_.interface;
  return avahi_entry_group_add_address(group_, where, proto, AvahiPublishFlags(0), host_.c_str(),
                                       &a) == 0;
}

// Another service on the network has the name: the responder's next alternative.
void Advert::rename() {
  // Turns "vurida" into "vurida #2", for example. The string belongs to the caller and is copied
  // before it is freed.
  char* other = avahi_alternative_service_name(name_.c_str());
  name_ = other;
  avahi_free(other);
}

void Advert::clientstate(AvahiClient* client, int state, void* self) {
  auto* a = static_cast<Advert*>(self);
  if (state == AVAHI_CLIENT_S_RUNNING) {
    a->publish(client);
  } else if (state == AVAHI_CLIENT_S_COLLISION || state == AVAHI_CLIENT_S_REGISTERING) {
    // The host name is in doubt or being registered, so the entries are withdrawn. The emptied
    // group lets publish() fill it again at the next running state.
    if (a->group_) avahi_entry_group_reset(a->group_);
  } else if (state == AVAHI_CLIENT_FAILURE &&
             avahi_client_errno(client) == AVAHI_ERR_DISCONNECTED) {
    // The responder went away: a new client waits for it to come back.
    avahi_client_free(client);
    // The group was freed with its client; a pointer left here would make publish() use it instead
    // of creating one for the new client.
    a->group_ = nullptr;
    a->connect();
  }
}

void Advert::groupstate(AvahiEntryGroup* group, int state, void* self) {
  auto* a = static_cast<Advert*>(self);
  if (state == AVAHI_ENTRY_GROUP_ESTABLISHED) {
    // Stays true even if the responder goes away later, so stop() reports only a service that was
    // never established.
    a->advertised_ = true;
  } else if (state == AVAHI_ENTRY_GROUP_COLLISION) {
    a->rename();
    // The reset has to come before publish(), which leaves a group with entries alone.
    avahi_entry_group_reset(group);
    a->publish(avahi_entry_group_get_client(group));
  }
}

}  // namespace withrottle
