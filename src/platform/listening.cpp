#include "platform/listening.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include "platform/reserve.h"

namespace platform {

namespace {

int bindto(const addrinfo* a, std::string& why) {
  const int fd =
      socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
  if (fd < 0) {
    why = std::strerror(errno);
    return -1;
  }
  const int one = 1, zero = 0;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (a->ai_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 16) != 0) {
    why = std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

int boundport(int fd) {
  sockaddr_storage s{};
  socklen_t n = sizeof s;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&s), &n) != 0) return 0;
  if (s.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&s)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&s)->sin_port);
}

// The client address of a connection, empty for one from this machine's loopback (or
// when it cannot be known).
std::string clientaddress(int fd) {
  sockaddr_storage s{};
  socklen_t n = sizeof s;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&s), &n) != 0) return {};
  char text[INET6_ADDRSTRLEN] = "";
  if (s.ss_family == AF_INET) {
    const in_addr a = reinterpret_cast<const sockaddr_in*>(&s)->sin_addr;
    if ((ntohl(a.s_addr) >> 24) == 127) return {};
    inet_ntop(AF_INET, &a, text, sizeof text);
  } else if (s.ss_family == AF_INET6) {
    const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(&s)->sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&a)) return {};
    if (IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127) return {};
    inet_ntop(AF_INET6, &a, text, sizeof text);
  }
  return text;
}

}  // namespace

bool Places::take(int fd) {
  const std::string from = clientaddress(fd);
  if (!from.empty()) {
    size_t held = 0;
    for (const auto& [other, address] : of_) held += address == from;
    if (held >= peraddress_) return false;
  }
  of_[fd] = from;
  return true;
}

int64_t heardago(int fd) {
  tcp_info info{};
  socklen_t n = sizeof info;
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &n) != 0) return -1;
  return std::min(info.tcpi_last_data_recv, info.tcpi_last_ack_recv);
}

// Writes why to a connection that is not taken, as far as it goes at once, and closes it.
void refuse(int fd, const char* why) {
  [[maybe_unused]] ssize_t n = ::send(fd, why, std::strlen(why), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::close(fd);
}

bool parseendpoint(const std::string& value, Endpoint& e, std::string& why,
                   const std::string& option) {
  std::string portpart = value;
  bool hosted = false;
  e.host.clear();
  if (!value.empty() && value[0] == '[') {
    const size_t close = value.find("]:");
    hosted = close != std::string::npos;
    if (hosted) {
      e.host = value.substr(1, close - 1);
      portpart = value.substr(close + 2);
    }
  } else if (const size_t colon = value.find(':'); colon != std::string::npos) {
    hosted = true;
    e.host = value.substr(0, colon);
    portpart = value.substr(colon + 1);
  }
  const char* end = portpart.data() + portpart.size();
  auto [p, ec] = std::from_chars(portpart.data(), end, e.port);
  const bool goodport = !portpart.empty() && ec == std::errc() && p == end;
  if (!goodport || e.port < 1 || e.port > 65535 || (hosted && e.host.empty())) {
    why = option + " needs [ADDR:]PORT with PORT 1-65535: " + value;
    return false;
  }
  return true;
}

// Every address of the host, or without one every address of the machine: IPv6 with
// IPv4 beside it, or IPv4 alone where the machine has no IPv6.
int listenon(const Endpoint& e, const std::string& option, int& port, std::string& why) {
  const std::string service = std::to_string(e.port);
  const std::string where =
      option + " " + (e.host.empty() ? service : e.host + ":" + service) + ": ";
  const char* host = e.host.empty() ? nullptr : e.host.c_str();
  for (int family : host ? std::vector<int>{AF_UNSPEC} : std::vector<int>{AF_INET6, AF_INET}) {
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (const int rc = getaddrinfo(host, service.c_str(), &hints, &found); rc != 0) {
      why = where + gai_strerror(rc);
      continue;
    }
    int fd = -1;
    for (const addrinfo* a = found; a && fd < 0; a = a->ai_next) fd = bindto(a, why);
    freeaddrinfo(found);
    if (fd >= 0) {
      port = boundport(fd);
      return fd;
    }
    why = where + why;
    if (why.find("in use") != std::string::npos) return -1;  // IPv4 would not do better
  }
  return -1;
}

// Out of descriptors, a waiting connection would keep the listener ready, and every
// wait would end at once: it is refused with the reserve descriptor. Without one, the
// listener rests until a descriptor is free again.
int acceptwaiting(int listener, bool& resting, const char* refusal) {
  for (;;) {
    const int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno != EMFILE && errno != ENFILE) return -1;
    if (!platform::releasereserve()) {
      resting = true;
      return -1;
    }
    const int refused = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (refused >= 0) refuse(refused, refusal);
    platform::reservedescriptor();
    if (refused < 0) return -1;
  }
}

}  // namespace platform
