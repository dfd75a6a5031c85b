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

namespace dccex {

namespace {

bool fail(std::string& why, const std::string& what) {
  why = what + ": " + std::strerror(errno);
  return false;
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

}  // namespace

bool Link::open(const Target& target, std::chrono::milliseconds timeout, std::string& why) {
  close();
  return target.serial ? openserial(target.path, why) : opentcp(target, timeout, why);
}

bool Link::openserial(const std::string& path, std::string& why) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(why, path);
  if (!isatty(fd) || !rawline(fd) || !station::setblocking(fd)) {
    const bool tty = isatty(fd);
    ::close(fd);
    why = path + (tty ? ": cannot set the line to 115200 8N1" : ": not a serial device");
    return false;
  }
  fd_ = fd;
  socket_ = false;
  return true;
}

bool Link::opentcp(const Target& target, std::chrono::milliseconds timeout, std::string& why) {
  fd_ = station::connectstream(target.host, target.port, target.text, timeout, why);
  if (fd_ < 0) return false;
  socket_ = true;
  return true;
}

void Link::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool Link::write(const std::string& text) {
  return fd_ >= 0 && station::writeall(fd_, text.data(), text.size(), socket_);
}

long Link::read(char* buffer, size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

}  // namespace dccex
