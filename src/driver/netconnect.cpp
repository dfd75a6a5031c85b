/*
 * Resolves a host and tries its addresses in the resolver's order until one yields a descriptor,
 * which then belongs to the caller.
 */
#include "driver/netconnect.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace station {

int connectany(const std::string& host, uint16_t port, const std::string& text, int socktype,
               const std::function<int(const addrinfo&)>& attempt, std::string& why) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = socktype;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int e = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); e != 0) {
    why = host + ": " + gai_strerror(e);
    return -1;
  }
  int fd = -1;
  for (const addrinfo* a = found; a && fd < 0; a = a->ai_next) fd = attempt(*a);
  // Built before freeaddrinfo, which may change errno; the value is still the one the last attempt
  // left.
  if (fd < 0) why = text + ": " + std::strerror(errno);
  freeaddrinfo(found);
  return fd;
}

}  // namespace station
