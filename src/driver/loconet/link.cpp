#include "driver/loconet/link.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "driver/netconnect.h"
#include "driver/serialport.h"

namespace loconet {

namespace {

// 8 data bits, no parity, one stop bit, RTS/CTS: the interface holds the PC back while
// LocoNet, slower than the PC's line, catches up.
bool interfaceline(int fd, int baud) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return false;
  cfmakeraw(&t);
  t.c_cflag &= ~(CSTOPB | PARENB);
  t.c_cflag |= CS8 | CLOCAL | CREAD | CRTSCTS;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  const speed_t speed = baud == 19200 ? B19200 : B57600;
  if (cfsetispeed(&t, speed) != 0 || cfsetospeed(&t, speed) != 0) return false;
  if (tcsetattr(fd, TCSANOW, &t) != 0) return false;
  tcflush(fd, TCIFLUSH);
  return true;
}

}  // namespace

bool Link::open(const Target& target, std::chrono::milliseconds timeout, std::string& why,
                bool& lasting) {
  close();
  lasting = false;
  if (target.serial) return openserial(target, why, lasting);
  fd_ = station::connectstream(target.host, target.port, target.text, timeout, why);
  socket_ = fd_ >= 0;
  return fd_ >= 0;
}

bool Link::openserial(const Target& target, std::string& why, bool& lasting) {
  const int fd = station::openport(target.path, why, lasting);
  if (fd < 0) return false;
  if (!interfaceline(fd, target.baud)) {
    ::close(fd);
    why = target.path + ": cannot set the line to " + std::to_string(target.baud) + " 8N1";
    return false;
  }
  fd_ = fd;
  socket_ = false;
  return true;
}

void Link::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool Link::send(const Bytes& message) {
  if (fd_ < 0) return false;
  if (socket_) {
    const std::string line = sendline(message);
    return station::writeall(fd_, line.data(), line.size(), true);
  }
  return writeserial(message);
}

// The descriptor stays non-blocking: an interface that holds CTS low for a second
// (flow control stuck, the interface hung) breaks the link rather than the thread.
bool Link::writeserial(const Bytes& message) {
  size_t done = 0;
  while (done < message.size()) {
    const ssize_t n = ::write(fd_, message.data() + done, message.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return false;
    pollfd p{fd_, POLLOUT, 0};
    if (poll(&p, 1, writepatience) != 1) return false;
  }
  return true;
}

long Link::read(char* buffer, size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

}  // namespace loconet
