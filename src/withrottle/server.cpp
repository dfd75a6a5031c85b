#include "withrottle/server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/reserve.h"

namespace withrottle {

namespace {

constexpr int SENDBUFFER = 64 * 1024;  // kernel room per client, beside MAXOUTPUT
constexpr int KEEPIDLE = 10;           // seconds of silence before the first probe
constexpr int KEEPINTERVAL = 5;        // seconds between probes
constexpr int KEEPCOUNT = 3;           // probes unanswered before the connection is dead
constexpr unsigned USERTIMEOUTMS = 30000;
const char* const TOOMANY = "HMNo room: vurida serves 16 phones at once\n";
const char* const CROWDED = "HMNo room: vurida serves 4 phones from one address\n";
const char* const NODESCRIPTORS = "HMNo room: vurida has no descriptor free for a phone\n";

// A phone that vanished without a word (out of Wi-Fi, its battery flat) leaves a
// half-open connection: keep-alive probes find it within about 30 s while nothing is
// sent to it, and the user timeout when what was sent stays unacknowledged, even if it
// never turned heartbeats on. A live phone answers a probe after 10 s of quiet, so the
// handler can also tell a silent one by what it heard (Server::dropsilent).
void keepalive(int fd) {
  const int on = 1, idle = KEEPIDLE, interval = KEEPINTERVAL, count = KEEPCOUNT;
  const unsigned timeout = USERTIMEOUTMS;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &timeout, sizeof timeout);
}

// A phone keeps Nagle's algorithm on: its next line (a stop just after a speed) waits
// until what it sent before is acknowledged. The kernel would hold that back for up to
// 40 ms hoping for an answer to carry it; said at once, the stop is not held up. The
// kernel forgets the wish after a while, so it is said again after every read.
void acknowledge(int fd) {
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
}

}  // namespace

Server::~Server() {
  for (auto& [id, client] : clients_) ::close(client.fd);
  if (listener_ >= 0) ::close(listener_);
}

bool Server::listen(const Endpoint& e, std::string& why) {
  platform::reservedescriptor();
  listener_ = platform::listenon(e, "--withrottle", port_, why);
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

void Server::dropsilent(int64_t ms) {
  std::vector<int> silent;
  for (const auto& [id, client] : clients_)
    if (platform::heardago(client.fd) >= ms) silent.push_back(id);
  for (int id : silent) drop(id);
}

void Server::drop(int id) {
  auto it = clients_.find(id);
  if (it == clients_.end()) return;
  places_.give(it->second.fd);
  ::close(it->second.fd);
  clients_.erase(it);
  handler_.disconnected(id);
}

void Server::fds(std::vector<pollfd>& into) {
  if (listener_ >= 0) into.push_back({listener_, short(resting_ ? 0 : POLLIN), 0});
  for (auto& [id, client] : clients_)
    into.push_back({client.fd, static_cast<short>(POLLIN | (client.out.empty() ? 0 : POLLOUT)), 0});
}

void Server::accept() {
  for (int fd; (fd = platform::acceptwaiting(listener_, resting_, NODESCRIPTORS)) >= 0;) adopt(fd);
}

bool Server::adopt(int fd) {
  if (clients_.size() >= MAXCLIENTS) {
    platform::refuse(fd, TOOMANY);
    return false;
  }
  if (!places_.take(fd)) {
    platform::refuse(fd, CROWDED);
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
    acknowledge(client.fd);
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
