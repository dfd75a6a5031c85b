#include "platform/serialtty.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"
#include "platform/waiters.h"

namespace platform {

namespace {

speed_t speedof(unsigned baud) {
  switch (baud) {
    case 110:
      return B110;
    case 150:
      return B150;
    case 300:
      return B300;
    case 600:
      return B600;
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    default:
      return B115200;
  }
}

tcflag_t wordlength(uint8_t lcr) {
  static constexpr tcflag_t sizes[4] = {CS5, CS6, CS7, CS8};
  return sizes[lcr & 3];
}

}  // namespace

SerialTty::~SerialTty() {
  if (reader_.joinable()) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
    reader_.join();
  }
  if (wake_ >= 0) ::close(wake_);
  if (fd_ >= 0) ::close(fd_);
}

bool SerialTty::open(const std::string& path, std::string& why) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  termios t;
  if (!isatty(fd) || tcgetattr(fd, &t) != 0) {
    why = "not a terminal device";
    ::close(fd);
    return false;
  }
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  tcsetattr(fd, TCSANOW, &t);
  path_ = path;
  fd_ = fd;
  return true;
}

void SerialTty::start(Uart8250& uart) {
  wake_ = eventfd(0, EFD_CLOEXEC);
  if (wake_ < 0) return gone(std::strerror(errno));  // a reader that could not be ended
  reader_ = std::thread([this, &uart] { readloop(uart); });
}

void SerialTty::configure(unsigned baud, uint8_t lcr) {
  termios t;
  if (fd_ < 0 || tcgetattr(fd_, &t) != 0) return;
  cfmakeraw(&t);
  t.c_cflag &= ~tcflag_t(CSIZE | CSTOPB | PARENB | PARODD);
  t.c_cflag |= wordlength(lcr) | CLOCAL | CREAD;
  if (lcr & 0x04) t.c_cflag |= CSTOPB;
  if (lcr & 0x08) t.c_cflag |= PARENB;
  if ((lcr & 0x08) && !(lcr & 0x10)) t.c_cflag |= PARODD;
  cfsetispeed(&t, speedof(baud));
  cfsetospeed(&t, speedof(baud));
  tcsetattr(fd_, TCSANOW, &t);
}

void SerialTty::gone(const std::string& why) {
  diagnostic("--com1 " + path_ + ": the tty went away (" + why +
             "); no bus packets arrived after that");
}

void SerialTty::readloop(Uart8250& uart) {
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return gone(std::strerror(errno));
    }
    if (fds[1].revents) return;
    uint8_t bytes[64];
    const ssize_t n = ::read(fd_, bytes, sizeof bytes);
    if (n > 0) {
      for (ssize_t i = 0; i < n; ++i) uart.receive(bytes[i]);
      wake();
    } else if (n == 0) {
      return gone("end of file");
    } else if (errno != EAGAIN && errno != EINTR) {
      return gone(std::strerror(errno));
    } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      return gone("hung up");
    }
  }
}

}  // namespace platform
