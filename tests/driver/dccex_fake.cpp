#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <stdexcept>

#include "driver/dccexfake.h"

using dccex::number;
using dccex::Reply;

namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

std::string command(const char* op, std::initializer_list<long> args) {
  std::string s = std::string("<") + op;
  for (long a : args) s += " " + std::to_string(a);
  return s + ">";
}

long arg(const Reply& r, size_t i) {
  return i < r.args.size() ? number(r.args[i], INT_MIN, INT_MAX).value_or(INT_MIN) : INT_MIN;
}

}  // namespace

FakeDccEx::FakeDccEx(Over over) : over_(over) {
  int fds[2];
  check(pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0, "pipe");
  wakeread_ = fds[0];
  wakewrite_ = fds[1];
  if (over == Over::tcp) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    check(bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
              listen(listen_, 4) == 0 &&
              getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &length) == 0,
          "listen");
    std::string why;
    check(dccex::parsetarget("127.0.0.1:" + std::to_string(ntohs(a.sin_port)), target_, why),
          "target");
  } else {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    check(master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0, "pty");
    char name[128];
    check(ptsname_r(master_, name, sizeof name) == 0, "ptsname");
    holder_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    check(holder_ >= 0 && tcgetattr(holder_, &t) == 0, "slave");
    cfmakeraw(&t);
    tcsetattr(holder_, TCSANOW, &t);
    connection_ = master_;
    connections_ = 1;
    target_.serial = true;
    target_.path = target_.text = name;
  }
  cvs_[1] = 3;
  cvs_[29] = 6;
  thread_ = std::thread(&FakeDccEx::run, this);
}

FakeDccEx::~FakeDccEx() {
  {
    std::lock_guard lock(m_);
    stop_ = true;
  }
  const char byte = 1;
  if (write(wakewrite_, &byte, 1) < 0) {
  }
  thread_.join();
  closeconnection();
  for (int fd : {listen_, wakeread_, wakewrite_})
    if (fd >= 0) close(fd);
}

void FakeDccEx::silent(bool on) {
  std::lock_guard lock(m_);
  silent_ = on;
}
void FakeDccEx::programming(bool on) {
  std::lock_guard lock(m_);
  programming_ = on;
}
void FakeDccEx::acknowledge(bool on) {
  std::lock_guard lock(m_);
  acknowledge_ = on;
}
void FakeDccEx::busy(bool on) {
  std::lock_guard lock(m_);
  busy_ = on;
}
void FakeDccEx::setcv(int n, int value) {
  std::lock_guard lock(m_);
  cvs_.at(n) = value;
}
int FakeDccEx::cv(int n) const {
  std::lock_guard lock(m_);
  return cvs_.at(n);
}

// Closes from the test thread: shutting a socket down wakes the reader, a pty has
// to go as a whole.
void FakeDccEx::drop() {
  std::lock_guard lock(m_);
  if (over_ == Over::tcp && connection_ >= 0) {
    shutdown(connection_, SHUT_RDWR);
  } else if (over_ == Over::pty) {
    const char byte = 2;
    if (write(wakewrite_, &byte, 1) < 0) {
    }
  }
}

void FakeDccEx::accept(bool on) {
  std::lock_guard lock(m_);
  accepting_ = on;
  const char byte = 1;
  if (write(wakewrite_, &byte, 1) < 0) {
  }
}

void FakeDccEx::overload() { broadcast("<* TRACK A POWER OVERLOAD current=2510 max=2000 *>\n"); }

void FakeDccEx::poweroff() {
  std::lock_guard lock(m_);
  main_ = prog_ = false;
  burst();
}

void FakeDccEx::broadcast(const std::string& text) {
  std::lock_guard lock(m_);
  send(text);
}

std::vector<std::string> FakeDccEx::received() const {
  std::lock_guard lock(m_);
  return received_;
}

void FakeDccEx::clear() {
  std::lock_guard lock(m_);
  received_.clear();
}

bool FakeDccEx::waitfor(const std::function<bool(const std::vector<std::string>&)>& pred,
                        std::chrono::milliseconds limit) {
  std::unique_lock lock(m_);
  return changed_.wait_for(lock, limit, [&] { return pred(received_); });
}

bool FakeDccEx::waitfor(const std::string& c) {
  return waitfor([&](const std::vector<std::string>& got) {
    return std::find(got.begin(), got.end(), c) != got.end();
  });
}

int FakeDccEx::connections() const {
  std::lock_guard lock(m_);
  return connections_;
}

void FakeDccEx::closeconnection() {
  if (connection_ >= 0) close(connection_);
  if (holder_ >= 0) close(holder_);
  connection_ = holder_ = master_ = -1;
}

void FakeDccEx::run() {
  dccex::Framer framer;
  char buffer[512];
  for (;;) {
    pollfd fds[3] = {{wakeread_, POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
    {
      std::lock_guard lock(m_);
      if (stop_) return;
      fds[1].fd = connection_;
      fds[2].fd = accepting_ ? listen_ : -1;
    }
    poll(fds, 3, -1);
    if (fds[0].revents & POLLIN) {
      char byte = 0;
      while (read(wakeread_, &byte, 1) > 0)
        if (byte == 2) {
          std::lock_guard lock(m_);
          closeconnection();
        }
      continue;
    }
    if (fds[2].revents & POLLIN) {
      const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      std::lock_guard lock(m_);
      closeconnection();
      connection_ = fd;
      ++connections_;
      framer = dccex::Framer{};
      changed_.notify_all();
      continue;
    }
    if (!(fds[1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    const ssize_t n = read(fds[1].fd, buffer, sizeof buffer);
    if (n <= 0) {
      std::lock_guard lock(m_);
      if (connection_ == fds[1].fd && over_ == Over::tcp) closeconnection();
      continue;
    }
    framer.feed(buffer, static_cast<size_t>(n), [&](const std::string& c) { handle(c); });
  }
}

// The backend may be gone already (a test ends while answers are still being sent):
// a socket then fails without a signal.
void FakeDccEx::send(const std::string& text) {
  if (connection_ < 0) return;
  const ssize_t n = over_ == Over::tcp ? ::send(connection_, text.data(), text.size(), MSG_NOSIGNAL)
                                       : write(connection_, text.data(), text.size());
  if (n < 0) {
  }
}

// The power state after a change: per track, all or none, then what is on.
void FakeDccEx::burst() {
  std::string s = std::string("<p") + (main_ ? "1" : "0") + " A>\n";
  s += std::string("<p") + (prog_ ? "1" : "0") + " B>\n";
  if (main_ && prog_) s += "<p1>\n";
  if (!main_ && !prog_) s += "<p0>\n";
  if (main_) s += "<p1 MAIN>\n";
  if (prog_) s += "<p1 PROG>\n";
  send(s);
}

void FakeDccEx::handle(const std::string& c) {
  const Reply r = dccex::parsereply(c);
  std::lock_guard lock(m_);
  received_.push_back(c);
  changed_.notify_all();
  if (silent_) return;
  const std::string word = r.args.empty() ? "" : r.args[0];
  switch (r.op) {
    case 's':
      send("<iDCC-EX V-5.4.0 / MEGA / STANDARD_MOTOR_SHIELD G-fake>\n");
      burst();
      return;
    case '0':
    case '1': {
      const bool on = r.op == '1';
      if (r.args.empty())
        main_ = prog_ = on;
      else if (r.args[0] == "MAIN")
        main_ = on;
      else if (r.args[0] == "PROG")
        prog_ = on;
      else
        break;
      burst();
      return;
    }
    case 't': {
      const long speed = arg(r, 1);
      const long byte = (speed < 0 ? 1 : speed == 0 ? 0 : speed + 1) + (arg(r, 2) == 1 ? 128 : 0);
      send(command("l", {arg(r, 0), 0, byte, 0}) + "\n");
      return;
    }
    case 'F':
    case '-':
    case 'a':
    case 'w':
      return;
    case 'W':
    case 'R':
    case 'V':
      programtrack(r);
      return;
    default:
      break;
  }
  send("<X>\n");
}

void FakeDccEx::programtrack(const Reply& r) {
  if (busy_) return send("<X>\n");
  if (!programming_) return;
  const long n = arg(r, 0);
  if (n < 1 || n > 1024) return send("<X>\n");
  const long value = arg(r, 1);
  if (r.op == 'W') {
    if (acknowledge_) cvs_[n] = static_cast<int>(value);
    return send(command("r", {n, acknowledge_ ? value : -1}) + "\n");
  }
  send(command("v", {n, acknowledge_ ? cvs_[n] : -1}) + "\n");
}

bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
