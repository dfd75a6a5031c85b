#include "platform/serialtty.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/flow.h"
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
  bytens_.store(bytetime(baud, lcr).count());
}

void SerialTty::gone(const std::string& why) {
  diagnostic("--com1 " + path_ + ": the tty went away (" + why +
             "); no bus packets arrived after that");
}

// Bytes go to the UART no faster than the line carries them, in batches: the reader
// takes what the tty has, at most batch bytes, hands them over one after the other,
// wakes the console's wait once, and takes the next batch no sooner than a whole
// batch's time on the line later. After a pause on the line the first bytes go at
// once. A thread and a console that woke for every byte would cost a busy bus more
// than its work. A byte that would find the program's buffer full waits until the
// program has taken a packet out, however late its poll comes.
void SerialTty::readloop(Uart8250& uart) {
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    uint8_t bytes[batch];
    const size_t n = readbytes(bytes, next);
    if (n == 0) return;
    for (size_t i = 0; i < n; ++i) {
      if (!waitread(uart) || !waitroom()) return;
      uart.receive(bytes[i]);
    }
    wake();  // the console's wait: a packet may be complete
    next =
        std::chrono::steady_clock::now() + long(batch) * std::chrono::nanoseconds(bytens_.load());
  }
}

// Waits until the program has read the byte before; false when the reader is to end.
bool SerialTty::waitread(Uart8250& uart) {
  while (!uart.waitread(std::chrono::milliseconds(20)))
    if (ending()) return false;
  return true;
}

// While the program's buffer is full, the console is woken to take a packet, and the
// next byte waits for that, for at most a second a fill: a program that polls no more
// (a dialog, a long wait) loses bytes as behind a real line, and the line goes on
// meanwhile. False when the reader is to end.
bool SerialTty::waitroom() {
  const uint64_t fill = fills();
  if (fill == heldfor_) return true;
  heldfor_ = fill;
  if (platform::waittaken(fill, std::chrono::milliseconds(0))) return true;
  wake();
  for (int slice = 0; slice < 50; ++slice) {
    if (platform::waittaken(fill, std::chrono::milliseconds(20))) return true;
    if (ending()) return false;
  }
  return true;
}

// Takes what the tty has, at least one byte and at most a batch, once the time has
// come: on a busy line what came meanwhile is there then, one wake a batch. 0 when the
// tty went away (with the diagnostic) or the reader is to end.
size_t SerialTty::readbytes(uint8_t (&bytes)[batch], std::chrono::steady_clock::time_point when) {
  if (!waituntil(when)) return 0;
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      gone(std::strerror(errno));
      return 0;
    }
    if (fds[1].revents) return 0;
    const ssize_t n = ::read(fd_, bytes, batch);
    if (n > 0) return size_t(n);
    if (n == 0) {
      gone("end of file");
      return 0;
    }
    if (errno != EAGAIN && errno != EINTR) {
      gone(std::strerror(errno));
      return 0;
    }
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      gone("hung up");
      return 0;
    }
  }
}

// Sleeps until when; false when woken to end.
bool SerialTty::waituntil(std::chrono::steady_clock::time_point when) {
  for (;;) {
    const auto left = when - std::chrono::steady_clock::now();
    if (left <= std::chrono::nanoseconds::zero()) return true;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const timespec timeout{ns / 1'000'000'000, ns % 1'000'000'000};
    pollfd wake{wake_, POLLIN, 0};
    const int woken = ppoll(&wake, 1, &timeout, nullptr);
    if (woken > 0) return false;
    if (woken < 0 && errno != EINTR) return true;  // no sleep to be had: go on
  }
}

bool SerialTty::ending() {
  pollfd wake{wake_, POLLIN, 0};
  return poll(&wake, 1, 0) > 0;
}

}  // namespace platform
