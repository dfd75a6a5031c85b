#include "driver/dccex/link.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "driver/netconnect.h"
#include "driver/serialport.h"

namespace dccex {

namespace {

bool setblocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// 115200 baud, 8 data bits, no parity, one stop bit, no flow control, no line editing.
bool rawline(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return false;
  cfmakeraw(&t);
  t.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (cfsetispeed(&t, B115200) != 0 || cfsetospeed(&t, B115200) != 0) return false;
  if (tcsetattr(fd, TCSANOW, &t) != 0) return false;
  tcflush(fd, TCIFLUSH);
  return true;
}

// A vanished station is noticed within seconds, not the quarter of an hour of the
// defaults: unanswered keep-alives, or data unacknowledged for a few seconds, break
// the connection; writes give up after 1 s.
void tunesocket(int fd) {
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
  if (errno != EINPROGRESS) return false;
  pollfd p{fd, POLLOUT, 0};
  const int ready = poll(&p, 1, static_cast<int>(timeout.count()));
  if (ready == 0) errno = ETIMEDOUT;
  if (ready != 1) return false;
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
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  tunesocket(fd);
  return fd;
}

}  // namespace

bool Link::open(const Target& target, std::chrono::milliseconds timeout, std::string& why,
                bool& lasting) {
  close();
  lasting = false;
  return target.serial ? openserial(target.path, why, lasting) : opentcp(target, timeout, why);
}

bool Link::openserial(const std::string& path, std::string& why, bool& lasting) {
  const int fd = station::openport(path, why, lasting);
  if (fd < 0) return false;
  if (!rawline(fd) || !setblocking(fd)) {
    ::close(fd);
    why = path + ": cannot set the line to 115200 8N1";
    return false;
  }
  fd_ = fd;
  socket_ = false;
  return true;
}

bool Link::opentcp(const Target& target, std::chrono::milliseconds timeout, std::string& why) {
  const auto attempt = [&](const addrinfo& a) { return connectto(&a, timeout); };
  fd_ = station::connectany(target.host, target.port, target.text, SOCK_STREAM, attempt, why);
  if (fd_ < 0) return false;
  socket_ = true;
  return true;
}

void Link::abandon() {
  if (fd_ < 0) return;
  if (socket_) {
    const linger reset{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  } else {
    tcflush(fd_, TCOFLUSH);
  }
}

void Link::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool Link::write(const std::string& text) {
  size_t done = 0;
  while (fd_ >= 0 && done < text.size()) {
    const char* at = text.data() + done;
    const size_t left = text.size() - done;
    const ssize_t n = socket_ ? send(fd_, at, left, MSG_NOSIGNAL) : ::write(fd_, at, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return done == text.size();
}

long Link::read(char* buffer, size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

}  // namespace dccex
