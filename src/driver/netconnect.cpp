/*
 * Resolves a host name, tries its addresses in turn until one yields a descriptor, and writes
 * whole buffers to a descriptor. connectstream gives connectany an attempt that connects without
 * blocking, waits up to the timeout, then makes the socket blocking and tunes it. errno carries
 * the reason for a failure from the attempt back to connectany, so nothing in between may
 * overwrite it.
 */
#include "driver/netconnect.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace station {

namespace {

// A vanished station is noticed within seconds, not the quarter of an hour of the
// defaults: unanswered keep-alives, or data unacknowledged for a few seconds, break
// the connection; writes give up after 1 s.
void tunesocket(int fd) {
  // An idle connection breaks about 8 s after the peer vanishes: 5 s of silence, then 3 probes 1 s
  // apart without an answer.
  const int on = 1, idle = 5, interval = 1, count = 3;
  const unsigned unacknowledged = 3000;  // ms
  setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &unacknowledged, sizeof unacknowledged);
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  timeval limit{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// Whether a non-blocking connect in progress completes within timeout; errno tells why not.
bool completes(int fd, std::chrono::milliseconds timeout) {
  // Relies on the errno that connect has just left, so no other call may come between; anything
  // but EINPROGRESS is final.
  if (errno != EINPROGRESS) return false;
  pollfd p{fd, POLLOUT, 0};
  const int ready = poll(&p, 1, static_cast<int>(timeout.count()));
  if (ready == 0) errno = ETIMEDOUT;
  if (ready != 1) return false;
  // A refused connect also ends the poll, so the outcome is read from SO_ERROR and put in errno
  // for the caller.
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
  errno = error;
  return error == 0;
}

// A connect waited for at most timeout; the socket then blocks.
int connectto(const addrinfo* a, std::chrono::milliseconds timeout) {
  const int fd =
      socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
  if (fd < 0) return -1;
  const bool connected = connect(fd, a->ai_addr, a->ai_addrlen) == 0 || completes(fd, timeout);
  if (!connected || !setblocking(fd)) {
    // close may change errno, which connectany turns into the message.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  tunesocket(fd);
  return fd;
}

}  // namespace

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
  // Built before freeaddrinfo, which could change errno; only the last address's failure is told.
  if (fd < 0) why = text + ": " + std::strerror(errno);
  freeaddrinfo(found);
  return fd;
}

int connectstream(const std::string& host, uint16_t port, const std::string& text,
                  std::chrono::milliseconds timeout, std::string& why) {
  const auto attempt = [&](const addrinfo& a) { return connectto(&a, timeout); };
  return connectany(host, port, text, SOCK_STREAM, attempt, why);
}

bool setblocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

bool writeall(int fd, const char* data, size_t size, bool socket) {
  size_t done = 0;
  while (done < size) {
    const char* at = data + done;
    const size_t left = size - done;
    const ssize_t n = socket ? send(fd, at, left, MSG_NOSIGNAL) : ::write(fd, at, left);
    // A signal before any byte went out just repeats the call, and a short write goes on from
    // done. On false, part of the data may already be sent.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace station
