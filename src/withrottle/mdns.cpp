#include "withrottle/mdns.h"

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

}  // namespace

Advert::~Advert() { stop(); }

void Advert::start(const std::string& name, int port) {
  name_ = name;
  port_ = port;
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
  client_ = avahi_client_new(
      avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL,
      [](AvahiClient* c, AvahiClientState s, void* self) { clientstate(c, s, self); }, this,
      &error);
}

void Advert::stop() {
  if (!started_) return;
  started_ = false;
  if (poll_) avahi_threaded_poll_stop(poll_);
  if (client_) avahi_client_free(client_);  // frees the entry group too
  if (poll_) avahi_threaded_poll_free(poll_);
  poll_ = nullptr;
  client_ = nullptr;
  group_ = nullptr;
  if (!advertised_) platform::diagnostic(NORESPONDER);
}

void Advert::publish(AvahiClient* client) {
  if (!group_)
    group_ = avahi_entry_group_new(
        client,
        [](AvahiEntryGroup* g, AvahiEntryGroupState s, void* self) { groupstate(g, s, self); },
        this);
  if (!group_ || !avahi_entry_group_is_empty(group_)) return;
  for (;;) {
    const int rc = avahi_entry_group_add_service(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                 AvahiPublishFlags(0), name_.c_str(), SERVICETYPE,
                                                 nullptr, nullptr, uint16_t(port_), nullptr);
    if (rc != AVAHI_ERR_COLLISION) break;
    rename();
  }
  avahi_entry_group_commit(group_);
}

// Another service on the network has the name: the responder's next alternative.
void Advert::rename() {
  char* other = avahi_alternative_service_name(name_.c_str());
  name_ = other;
  avahi_free(other);
}

void Advert::clientstate(AvahiClient* client, int state, void* self) {
  auto* a = static_cast<Advert*>(self);
  if (state == AVAHI_CLIENT_S_RUNNING) {
    a->publish(client);
  } else if (state == AVAHI_CLIENT_S_COLLISION || state == AVAHI_CLIENT_S_REGISTERING) {
    if (a->group_) avahi_entry_group_reset(a->group_);
  } else if (state == AVAHI_CLIENT_FAILURE &&
             avahi_client_errno(client) == AVAHI_ERR_DISCONNECTED) {
    // The responder went away: a new client waits for it to come back.
    avahi_client_free(client);
    a->group_ = nullptr;
    a->connect();
  }
}

void Advert::groupstate(AvahiEntryGroup* group, int state, void* self) {
  auto* a = static_cast<Advert*>(self);
  if (state == AVAHI_ENTRY_GROUP_ESTABLISHED) {
    a->advertised_ = true;
  } else if (state == AVAHI_ENTRY_GROUP_COLLISION) {
    a->rename();
    avahi_entry_group_reset(group);
    a->publish(avahi_entry_group_get_client(group));
  }
}

}  // namespace withrottle
