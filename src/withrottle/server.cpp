#include "withrottle/server.h"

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

namespace withrottle {

namespace {

constexpr int SENDBUFFER = 64 * 1024;  // kernel room per client, beside MAXOUTPUT
constexpr int KEEPIDLE = 10;            // seconds of silence before the first probe
constexpr int KEEPINTERVAL = 5;         // seconds between probes
constexpr int KEEPCOUNT = 3;            // probes unanswered before the connection is dead
constexpr unsigned USERTIMEOUTMS = 30000;
const char* const TOOMANY = "HMNo room: vurida serves 16 phones at once\n";
const char* const NODESCRIPTORS = "HMNo room: vurida has no descriptor free for a phone\n";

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

// A phone that vanished without a word (out of Wi-Fi, its battery flat) leaves a
// half-open connection: keep-alive probes find it within about 30 s, and so does the
// user timeout when what was sent to it stays unacknowledged, even if it never turned
// heartbeats on. Its session then ends, and its trains stop.
void keepalive(int fd) {
  const int on = 1, idle = KEEPIDLE, interval = KEEPINTERVAL, count = KEEPCOUNT;
  const unsigned timeout = USERTIMEOUTMS;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &timeout, sizeof timeout);
}

// Writes why to a connection that is not taken, as far as it goes at once, and closes it.
void refuse(int fd, const char* why) {
  [[maybe_unused]] ssize_t n = ::send(fd, why, std::strlen(why), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::close(fd);
}

int boundport(int fd) {
  sockaddr_storage s{};
  socklen_t n = sizeof s;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&s), &n) != 0) return 0;
  if (s.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&s)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&s)->sin_port);
}

}  // namespace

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

Server::~Server() {
  for (auto& [id, client] : clients_) ::close(client.fd);
  if (listener_ >= 0) ::close(listener_);
}

bool Server::listen(const Endpoint& e, std::string& why) {
  platform::reservedescriptor();
  listener_ = listenon(e, "--withrottle", port_, why);
  return listener_ >= 0;
}

sockaddr_storage Server::bound() const {
  sockaddr_storage s{};
  socklen_t n = sizeof s;
  if (listener_ < 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&s), &n) != 0) s = {};
  return s;
}

void Server::send(int id, const std::string& line) {
  auto it = clients_.find(id);
  if (it == clients_.end()) return;
  it->second.out += line;
  it->second.out += '\n';
}

void Server::broadcast(const std::string& line) {
  for (auto& [id, client] : clients_) {
    client.out += line;
    client.out += '\n';
  }
}

void Server::close(int id) {
  auto it = clients_.find(id);
  if (it == clients_.end()) return;
  writeto(it->second);  // what was queued last, as far as it goes at once
  drop(id);
}

void Server::drop(int id) {
  auto it = clients_.find(id);
  if (it == clients_.end()) return;
  ::close(it->second.fd);
  clients_.erase(it);
  handler_.disconnected(id);
}

void Server::fds(std::vector<pollfd>& into) {
  if (listener_ >= 0) into.push_back({listener_, short(resting_ ? 0 : POLLIN), 0});
  for (auto& [id, client] : clients_)
    into.push_back({client.fd, static_cast<short>(POLLIN | (client.out.empty() ? 0 : POLLOUT)), 0});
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

void Server::accept() {
  for (int fd; (fd = acceptwaiting(listener_, resting_, NODESCRIPTORS)) >= 0;) adopt(fd);
}


bool Server::adopt(int fd) {
  if (clients_.size() >= MAXCLIENTS) {
    refuse(fd, TOOMANY);
    return false;
  }
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &SENDBUFFER, sizeof SENDBUFFER);
  const int one = 1;  // a phone's slider hears the answer at once, not after an ack
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  keepalive(fd);
  const int id = nextid_++;
  clients_[id].fd = fd;
  handler_.connected(id);
  return true;
}

// Lines end in LF, CR or CR LF: every CR and LF ends one, and empty lines are skipped.
// A line longer than MAXLINE is dropped, whether it came in one read or its start was
// cut off already.
void Server::split(int id, Client& client) {
  size_t start = 0;
  for (size_t end; (end = client.in.find_first_of("\r\n", start)) != std::string::npos;
       start = end + 1) {
    if (client.overlong) {
      client.overlong = false;
      continue;
    }
    if (end > start && end - start <= MAXLINE)
      handler_.received(id, client.in.substr(start, end - start));
    if (!clients_.count(id)) return;  // the handler closed it
  }
  client.in.erase(0, start);
  if (client.in.size() > MAXLINE) {
    client.in.clear();
    client.overlong = true;
  }
}

bool Server::readfrom(int id, Client& client) {
  char buffer[8192];
  for (size_t total = 0; total < READSLICE;) {
    const ssize_t n = recv(client.fd, buffer, sizeof buffer, 0);
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    total += size_t(n);
    client.in.append(buffer, size_t(n));
    split(id, client);
    // Less than asked for is all the socket held: what comes later wakes the next wait.
    if (!clients_.count(id) || size_t(n) < sizeof buffer) return true;
  }
  return true;
}

bool Server::writeto(Client& client) {
  while (!client.out.empty()) {
    const ssize_t n = ::send(client.fd, client.out.data(), client.out.size(), MSG_NOSIGNAL);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    client.out.erase(0, size_t(n));
  }
  return true;
}

void Server::serve() {
  std::vector<pollfd> ready;
  fds(ready);
  if (!ready.empty()) poll(ready.data(), ready.size(), 0);  // revents stay 0 where it fails
  serveready(ready.data(), ready.size());
}

// Only the descriptors that are ready are read. A listener that rests polled for
// nothing: it listens again from the next wait on. A client that came or went wants the
// loop's pass (the panel, the session's throttles).
bool Server::serveready(const pollfd* mine, size_t n) {
  if (listener_ < 0) return false;
  resting_ = resting_ && !platform::reservedescriptor();
  const size_t before = clients_.size(), began = size_t(nextid_);
  if (n > 0 && mine[0].revents) accept();
  for (size_t i = 1; i < n; ++i) {
    if (!(mine[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    auto it = std::find_if(clients_.begin(), clients_.end(),
                           [&](const auto& c) { return c.second.fd == mine[i].fd; });
    if (it != clients_.end() && !readfrom(it->first, it->second)) drop(it->first);
  }
  const bool forloop = handler_.served();
  std::vector<int> ids;
  for (auto& [id, client] : clients_)
    if (!client.out.empty()) ids.push_back(id);
  for (int id : ids) {
    Client& client = clients_.at(id);
    if (!writeto(client) || client.out.size() > MAXOUTPUT) drop(id);
  }
  return forloop || clients_.size() != before || size_t(nextid_) != began;
}

}  // namespace withrottle
