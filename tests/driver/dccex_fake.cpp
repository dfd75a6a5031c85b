// The fake station's board: the USB port or the network, the boot, the main loop.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "driver/dccexfake.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto hangupcheck = std::chrono::milliseconds(2);

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

void nudge(int fd, char byte) {
  if (write(fd, &byte, 1) < 0) {
    // The pipe is full: the loop wakes anyway.
  }
}

// Whether nobody has the slave side of the pty open.
bool hungup(int master) {
  pollfd p{master, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
}

}  // namespace

FakeDccEx::FakeDccEx(Over over, Firmware firmware) : over_(over), firmware_(std::move(firmware)) {
  int fds[2];
  check(pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0, "pipe");
  wakeread_ = fds[0];
  wakewrite_ = fds[1];
  if (over == Over::tcp) {
    // Bound now, listening once booted: until then a connection is refused.
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    check(bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
              getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &length) == 0,
          "bind");
    std::string why;
    check(dccex::parsetarget("127.0.0.1:" + std::to_string(ntohs(a.sin_port)), target_, why),
          "target");
  } else {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    check(master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0, "pty");
    char name[128];
    check(ptsname_r(master_, name, sizeof name) == 0, "ptsname");
    const int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    check(slave >= 0 && tcgetattr(slave, &t) == 0, "slave");
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    close(slave);  // the port stays closed until the backend opens it
    connection_ = master_;
    connections_ = 1;
    target_.serial = true;
    target_.path = target_.text = name;
  }
  cvs_[1] = 3;
  cvs_[29] = 6;
  boot();
  thread_ = std::thread(&FakeDccEx::run, this);
}

FakeDccEx::~FakeDccEx() {
  {
    std::lock_guard lock(m_);
    stop_ = true;
  }
  nudge(wakewrite_, 1);
  thread_.join();
  closeconnection();
  for (int fd : {listen_, wakeread_, wakewrite_})
    if (fd >= 0) close(fd);
}

void FakeDccEx::silent(bool on) {
  std::lock_guard lock(m_);
  silent_ = on;
}
void FakeDccEx::decoder(bool present) {
  std::lock_guard lock(m_);
  decoder_ = present;
}
void FakeDccEx::trackfailure(int code) {
  std::lock_guard lock(m_);
  trackfailure_ = code;
}
void FakeDccEx::anotherclientprogramming(bool on) {
  std::lock_guard lock(m_);
  another_ = on;
}
void FakeDccEx::programminghangs(bool on) {
  std::lock_guard lock(m_);
  hangs_ = on;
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
  if (over_ == Over::tcp && connection_ >= 0)
    shutdown(connection_, SHUT_RDWR);
  else if (over_ == Over::pty)
    nudge(wakewrite_, 2);
}

void FakeDccEx::accept(bool on) {
  std::lock_guard lock(m_);
  accepting_ = on;
  nudge(wakewrite_, 1);
}

void FakeDccEx::reset() {
  std::lock_guard lock(m_);
  boot();
  if (over_ == Over::tcp && connection_ >= 0) shutdown(connection_, SHUT_RDWR);
  nudge(wakewrite_, 1);
}

void FakeDccEx::vanish() {
  std::lock_guard lock(m_);
  silent_ = true;
  accepting_ = false;
  nudge(wakewrite_, 1);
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

size_t FakeDccEx::locos() const {
  std::lock_guard lock(m_);
  return locos_.size();
}

bool FakeDccEx::mainon() const {
  std::lock_guard lock(m_);
  return main_;
}

int FakeDccEx::speedbyte(int cab) const {
  std::lock_guard lock(m_);
  const auto found = locos_.find(cab);
  return found == locos_.end() ? -1 : found->second.speedbyte;
}

int FakeDccEx::step28(int cab) const {
  const int byte = speedbyte(cab) & 127;
  return byte < 2 ? 0 : (byte * 10 + 36) / 46;
}

bool FakeDccEx::booting() const {
  std::lock_guard lock(m_);
  return booting_;
}

void FakeDccEx::closeconnection() {
  if (connection_ >= 0) close(connection_);
  connection_ = master_ = -1;
}

// The board starts: it forgets everything, switches the tracks off and answers
// nothing until its set-up is done.
void FakeDccEx::boot() {
  booting_ = true;
  bootend_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double>(firmware_.boot_seconds));
  locos_.clear();
  delayed_.clear();
  main_ = prog_ = shorted_ = false;
  speed28_ = firmware_.speed28;
  pending_.reset();
  input_.clear();
}

// The end of the start: the banner unasked, the tracks off, the set-up's diagnostics.
void FakeDccEx::booted() {
  booting_ = false;
  if (over_ == Over::tcp && !listening_) listening();
  if (silent_) return;
  status();
  if (speed28_) diagnostic("<* 28 Speedsteps *>\n");
}

void FakeDccEx::listening() {
  check(listen(listen_, 4) == 0, "listen");
  listening_ = true;
}

void FakeDccEx::diagnostic(const std::string& text) {
  if (over_ == Over::pty || !firmware_.diagnostics_on_serial_only) send(text);
}

// Over the network a reply may take its time (WiFi).
void FakeDccEx::send(const std::string& text) {
  if (over_ == Over::tcp && firmware_.latency.count() > 0) {
    delayed_.emplace_back(Clock::now() + firmware_.latency, text);
    nudge(wakewrite_, 1);
    return;
  }
  transmit(text);
}

// The backend may be gone already (a test ends while answers are still being sent):
// a socket then fails without a signal, a pty without a reader drops the bytes.
void FakeDccEx::transmit(const std::string& text) {
  if (connection_ < 0 || (over_ == Over::pty && hungup_)) return;
  const ssize_t n = over_ == Over::tcp ? ::send(connection_, text.data(), text.size(), MSG_NOSIGNAL)
                                       : write(connection_, text.data(), text.size());
  if (n < 0) {
  }
}

// Bytes from the backend. The USB port holds a few bytes only; what overflows is lost.
// 4.0.x parses only the first command of every network read.
void FakeDccEx::take(const char* data, size_t size) {
  std::string_view got(data, size);
  if (over_ == Over::tcp && !released(4, 1, 1)) got = got.substr(0, got.find('>') + 1);
  input_.append(got);
  if (over_ == Over::pty && input_.size() > firmware_.serial_buffer)
    input_.resize(firmware_.serial_buffer);
}

// The USB port was opened: an Uno or Mega starts again.
void FakeDccEx::opened() {
  if (firmware_.reset_on_open) boot();
}

// One pass of the main loop: the boot's end, replies due, the short's cycle, a
// programming answer due, one command.
void FakeDccEx::pass(Clock::time_point now) {
  while (!delayed_.empty() && delayed_.front().first <= now) {
    transmit(delayed_.front().second);
    delayed_.pop_front();
  }
  if (booting_) {
    if (now < bootend_) return;
    booted();
  }
  shortcycle(now);
  if (pending_ && now >= pending_->done) {
    if (!silent_) send(pending_->reply);
    pending_.reset();
  }
  if (now < nextpass_) return;
  const size_t open = input_.find('<');
  if (open == std::string::npos) {
    input_.clear();
    return;
  }
  size_t close = input_.find('>', open);
  if (close == std::string::npos) {
    input_.erase(0, open);
    return;
  }
  // A command cut short by a lost byte runs into the next one: the later '<' starts.
  const size_t restart = input_.rfind('<', close);
  const std::string command = input_.substr(restart, close - restart + 1);
  input_.erase(0, close + 1);
  nextpass_ = now + firmware_.loop_pass;
  received_.push_back(command);
  changed_.notify_all();
  if (!silent_) handle(command);
}

// How long the loop may sleep.
int FakeDccEx::timeout(Clock::time_point now) const {
  auto until = Clock::time_point::max();
  if (booting_) until = bootend_;
  if (pending_) until = std::min(until, pending_->done);
  if (!delayed_.empty()) until = std::min(until, delayed_.front().first);
  if (shorted_ && released(5, 0, 0)) until = std::min(until, std::max(cutuntil_, alertuntil_));
  if (!booting_ && input_.find('>') != std::string::npos) until = std::min(until, nextpass_);
  if (over_ == Over::pty && hungup_) until = std::min(until, now + hangupcheck);
  if (until == Clock::time_point::max()) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
  return static_cast<int>(std::max<int64_t>(0, left));
}

void FakeDccEx::run() {
  char buffer[512];
  for (;;) {
    pollfd fds[3] = {{wakeread_, POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
    int wait;
    {
      std::lock_guard lock(m_);
      if (stop_) return;
      const auto now = Clock::now();
      if (over_ == Over::pty && master_ >= 0 && hungup_ && !hungup(master_)) {
        hungup_ = false;
        opened();
      }
      pass(now);
      const bool readable = over_ == Over::tcp || !hungup_;
      fds[1].fd = readable ? connection_ : -1;
      fds[2].fd = accepting_ && listening_ ? listen_ : -1;
      wait = timeout(Clock::now());
    }
    poll(fds, 3, wait);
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
      if (booting_) {  // nothing serves the port while the board starts
        close(fd);
        continue;
      }
      closeconnection();
      connection_ = fd;
      ++connections_;
      input_.clear();
      changed_.notify_all();
      continue;
    }
    if (fds[1].revents & POLLHUP && over_ == Over::pty) {
      std::lock_guard lock(m_);
      hungup_ = true;
      continue;
    }
    if (!(fds[1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    const ssize_t n = read(fds[1].fd, buffer, sizeof buffer);
    std::lock_guard lock(m_);
    if (n <= 0) {
      if (connection_ == fds[1].fd && over_ == Over::tcp) closeconnection();
      continue;
    }
    take(buffer, static_cast<size_t>(n));
  }
}

bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
