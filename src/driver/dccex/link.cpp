/*
 * Opens a byte stream to the station over a serial line or a TCP connection and hides which of the
 * two it is. open() drops the old descriptor first, and a successful open leaves fd_ and socket_
 * matching, by which the later calls choose how to write and how to give up. Once carry() has set
 * a writer, write() goes to that and leaves the descriptor alone.
 */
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
  // Bytes that came in before the new settings took effect may be garbled, so they are thrown
  // away.
  tcflush(fd, TCIFLUSH);
  return true;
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
  if (!rawline(fd) || !station::setblocking(fd)) {
    ::close(fd);
    why = path + ": cannot set the line to 115200 8N1";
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

void Link::abandon() {
  if (fd_ < 0) return;
  if (socket_) {
    // Lingering for zero seconds makes the close that follows drop unsent data and reset the
    // connection instead of ending it in order.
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
  if (carried_) return carried_(text);
  return fd_ >= 0 && station::writeall(fd_, text.data(), text.size(), socket_);
}

long Link::read(char* buffer, size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, size);
    // A signal that interrupts the read is no failure, so the read is tried again.
    if (n >= 0 || errno != EINTR) return n;
  }
}

}  // namespace dccex
