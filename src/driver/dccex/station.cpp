#include "driver/dccex/station.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "driver/trace.h"
#include "platform/waiters.h"

namespace dccex {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t failed = 0xFFFF;
constexpr size_t maxtrace = 1024;  // protocol lines kept until the console's next call

}  // namespace

std::string noanswer(const Target& target) {
  return "no DCC-EX station answered on " + target.text;
}

Station::Station(Target target, GamePort& ports, Timing timing)
    : target_(std::move(target)), ports_(ports), timing_(timing) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    wakeread_ = fds[0];
    wakewrite_ = fds[1];
  }
}

Station::~Station() {
  stop();
  if (wakeread_ >= 0) close(wakeread_);
  if (wakewrite_ >= 0) close(wakewrite_);
}

bool Station::start() {
  if (wakeread_ < 0 || reader_.joinable()) return false;
  reader_ = std::thread(&Station::run, this);
  std::unique_lock lock(m_);
  const bool up = changed_.wait_for(lock, timing_.handshake, [&] { return state_ == State::up; });
  lock.unlock();
  if (!up) stop();
  return up;
}

void Station::stop() {
  {
    std::lock_guard lock(m_);
    stop_ = true;
  }
  changed_.notify_all();
  wake();
  if (reader_.joinable()) reader_.join();
}

// Interrupts the reader's wait on the link.
void Station::wake() {
  const char byte = 1;
  if (write(wakewrite_, &byte, 1) < 0) {
    // The pipe is full: a wake-up is already waiting.
  }
}

bool Station::connected() const {
  std::lock_guard lock(m_);
  return state_ == State::up;
}

// The reader thread: connect, serve the connection until it breaks, wait, again.
void Station::run() {
  std::unique_lock lock(m_);
  while (!stop_) {
    lock.unlock();
    std::string why;
    bool opened;
    {
      std::lock_guard write(wm_);
      opened = link_.open(target_, timing_.handshake, why);
    }
    lock.lock();
    if (opened && !stop_) {
      state_ = State::handshaking;
      lock.unlock();
      session();
      lock.lock();
      const bool lost = state_ == State::up && !stop_;
      if (lost) {
        emergency_ = true;
        platform::wake();
      }
      state_ = State::down;
      broken_ = false;
      pending_ = 0;
      power_ = PowerReports{};
      waiting_.reset();
      changed_.notify_all();
      lock.unlock();
      {
        std::lock_guard write(wm_);
        link_.close();
      }
      lock.lock();
    } else if (opened) {
      std::lock_guard write(wm_);
      link_.close();
    }
    changed_.wait_for(lock, timing_.reconnect, [&] { return stop_; });
  }
}

// Sends "<s>" when it is due while the station has not answered; false when the
// link is broken or the backend stops.
bool Station::ask(Clock::time_point& next) {
  {
    std::lock_guard lock(m_);
    if (stop_ || broken_) return false;
    if (state_ != State::handshaking || Clock::now() < next) return true;
    queuetrace("> <s>");
  }
  notepower(1);
  next = Clock::now() + timing_.reconnect;
  std::lock_guard write(wm_);
  return link_.write("<s>");
}

// One connection: reads and handles the station's commands until the link breaks.
void Station::session() {
  Framer framer;
  Clock::time_point next = Clock::now();
  char buffer[512];
  while (ask(next)) {
    int timeout = -1;
    if (!connected()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
      timeout = static_cast<int>(std::max<int64_t>(0, left.count()));
    }
    pollfd fds[2] = {{link_.fd(), POLLIN, 0}, {wakeread_, POLLIN, 0}};
    if (poll(fds, 2, timeout) < 0 && errno != EINTR) return;
    if (fds[1].revents & POLLIN) {
      while (read(wakeread_, buffer, sizeof buffer) > 0) {
      }
    }
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    const long n = link_.read(buffer, sizeof buffer);
    if (n <= 0) return;
    framer.feed(buffer, static_cast<size_t>(n), [&](const std::string& c) { receive(c); });
  }
}

// Every reply wakes the console's wait: it may answer what a pass asks next.
void Station::receive(const std::string& command) {
  const Reply r = parsereply(command);
  platform::wake();
  std::lock_guard lock(m_);
  queuetrace("< " + command);
  if (const auto main = power_.take(r)) powerreport(*main);
  if (r.op == 'i' && command.starts_with("<iDCC-EX") && state_ == State::handshaking) {
    state_ = State::up;
    replay_ = everup_;
    everup_ = true;
    changed_.notify_all();
  } else if (overload(r)) {
    emergency_ = true;
  } else {
    answer(r);
  }
}

// The answer to the programming command waited for: "<r cv value>", "<v cv value>",
// or "<X>" when the station refused it (it was busy).
void Station::answer(const Reply& r) {
  if (!waiting_ || waiting_->answered) return;
  if (r.op == 'X' && r.args.empty()) {
    waiting_->answered = true;
  } else if (r.op == waiting_->reply && r.args.size() == 2 &&
             number(r.args[0], waiting_->cv, waiting_->cv)) {
    waiting_->answer = number(r.args[1], INT_MIN, INT_MAX);
    waiting_->answered = true;
  } else {
    return;
  }
  changed_.notify_all();
}

// A burst of our own commands or "<s>" is expected for a while; past that, a main
// track reported off while the console wants it on is an emergency.
void Station::powerreport(bool mainon) {
  if (pending_ > 0 && Clock::now() - pendingsince_ < timing_.settle) {
    --pending_;
    return;
  }
  pending_ = 0;
  if (!mainon && askedmain_ && state_ == State::up) emergency_ = true;
}

void Station::notepower(int count) {
  std::lock_guard lock(m_);
  pending_ += count;
  pendingsince_ = Clock::now();
}

// Kept for the console thread, which alone writes the trace.
void Station::queuetrace(const std::string& text) {
  if (trace_.size() == maxtrace) trace_.pop_front();
  trace_.push_back(text);
}

void Station::flushtrace() {
  std::deque<std::string> lines;
  {
    std::lock_guard lock(m_);
    lines.swap(trace_);
  }
  if (!trace().active() || !trace().all()) return;
  for (const std::string& line : lines) trace().line(line);
}

bool Station::send(const std::string& line) {
  {
    std::lock_guard lock(m_);
    if (state_ != State::up || broken_) return false;
    queuetrace("> " + line);
  }
  bool ok;
  {
    std::lock_guard write(wm_);
    ok = link_.write(line);
  }
  if (!ok) {
    std::lock_guard lock(m_);
    broken_ = true;
  }
  if (!ok) wake();
  return ok;
}

bool Station::sendall(const std::vector<std::string>& lines) {
  for (const std::string& line : lines)
    if (!send(line)) return false;
  return true;
}

// After a reconnect the station may have been reset or may still run the locomotives
// as they were before the loss: either way it gets what the console last asked.
void Station::replayifdue() {
  {
    std::lock_guard lock(m_);
    if (!replay_ || state_ != State::up) return;
    replay_ = false;
  }
  sendall(layout_.replay());
  const std::vector<std::string> power = layout_.power();
  notepower(static_cast<int>(power.size()));
  sendall(power);
}

bool Station::takeemergency() {
  std::lock_guard lock(m_);
  const bool raised = emergency_;
  emergency_ = false;
  return raised;
}

void Station::call(Regs& r) {
  flushtrace();
  replayifdue();
  const uint8_t ah = r.ah();
  if (GamePort::startsreading(r) && onpoll) onpoll();
  if (ah == 0xC9) {
    r.ax = takeemergency() ? 0 : 1;
  } else if (isprogramming(ah)) {
    r.ax = program(r);
  } else if (!ports_.answer(r)) {
    r.ax = command(r);
  }
  flushtrace();
}

uint16_t Station::command(const Regs& r) {
  const auto lines = layout_.command(r);
  if (!lines) return failed;
  if (r.ah() == 0x00) {
    {
      std::lock_guard lock(m_);
      askedmain_ = layout_.mode() == 1;
      if (layout_.mode() == 0) emergency_ = false;
    }
    notepower(static_cast<int>(lines->size()));
  }
  return sendall(*lines) ? 0 : failed;
}

uint16_t Station::program(const Regs& r) {
  const auto p = programming(r);
  if (!p) return failed;
  std::unique_lock lock(m_);
  if (state_ != State::up) return failed;
  waiting_ = Waiting{p->reply, p->cv, std::nullopt};
  lock.unlock();
  const bool sent = send(p->line);
  lock.lock();
  if (sent) {
    changed_.wait_for(lock, timing_.programming, [&] { return !waiting_ || waiting_->answered; });
  }
  const std::optional<long> answer = waiting_ ? waiting_->answer : std::nullopt;
  waiting_.reset();
  return programresult(*p, answer);
}

}  // namespace dccex
