// The station backend's reader thread: the connection, the handshake, the replies.
#include "driver/dccex/station.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "driver/startwait.h"
#include "platform/waiters.h"

namespace dccex {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t maxtrace = 1024;  // protocol lines kept until the console's next call
constexpr size_t maxnotices = 16;  // messages kept until the console's next call

int milliseconds(Clock::time_point until) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
  return static_cast<int>(std::max<int64_t>(0, left.count()));
}

}  // namespace

std::string noanswer(const Target& target, const std::string& failure) {
  const std::string text = "no DCC-EX station answered on " + target.text;
  return failure.empty() ? text : text + " (" + failure + ")";
}

std::string waitingfor(const Target& target, std::chrono::seconds limit) {
  return "waiting up to " + std::to_string(limit.count()) + " s for the DCC-EX station on " +
         target.text + " to start and answer <s>";
}

Station::Station(Target target, GamePort& ports, Timing timing)
    : target_(std::move(target)),
      ports_(ports),
      timing_(timing),
      power_({}, timing.settle),
      memo_(timing.memo),
      watch_({.poll = timing.currents, .reconnect = timing.reconnect}) {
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

bool Station::start(const std::function<void(int)>& waiting) {
  if (wakeread_ < 0 || reader_.joinable()) return false;
  reader_ = std::thread(&Station::run, this);
  std::unique_lock lock(m_);
  const auto up = [&] { return state_ == State::up; };
  if (station::waitforstart(lock, changed_, timing_.boot, up, waiting)) return true;
  lock.unlock();
  stop();
  return false;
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
  if (::write(wakewrite_, &byte, 1) < 0) {
    // The pipe is full: a wake-up is already waiting.
  }
}

bool Station::connected() const {
  std::lock_guard lock(m_);
  return state_ == State::up;
}

std::string Station::failure() const {
  std::lock_guard lock(m_);
  return failure_;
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
      opened = link_.open(target_, std::min(timing_.connect, timing_.boot), why);
    }
    lock.lock();
    failure_ = opened ? "" : why;
    if (opened && !stop_) {
      state_ = State::handshaking;
      lock.unlock();
      session();
      lock.lock();
      if (state_ == State::up && !stop_) {
        emergency_ = true;
        replay_ = Replay::waiting;
        notice("DCC-EX station lost: trying again every second");
        platform::wake();
      }
      state_ = State::down;
      answered_.reset();
      broken_ = false;
      waiting_.reset();
      echo_.reset();
      memo_.forget();
      changed_.notify_all();
    }
    lock.unlock();
    {
      std::lock_guard write(wm_);
      link_.close();
    }
    lock.lock();
    watch_.dropped(Clock::now());
    changed_.wait_until(lock, watch_.retry(), [&] { return stop_; });
  }
}

// Writes one line from the reader thread; false when the link is broken or the
// backend stops.
bool Station::write(const std::string& line) {
  {
    std::lock_guard lock(m_);
    if (stop_ || broken_) return false;
    queuetrace("> " + line);
  }
  std::lock_guard write(wm_);
  return link_.write(line);
}

// Sends "<s>" when it is due while the station has not answered.
bool Station::ask(Clock::time_point& next) {
  {
    std::lock_guard lock(m_);
    if (stop_ || broken_) return false;
    if (state_ != State::handshaking || answered_ || Clock::now() < next) return true;
    lastask_ = Clock::now();
  }
  next = Clock::now() + timing_.reconnect;
  return write("<s>");
}

// Sends "<JI>" when it is due on a station that answers it.
bool Station::askcurrents() {
  {
    std::lock_guard lock(m_);
    if (state_ != State::up || !release_.currents() || !watch_.polldue(Clock::now())) return true;
  }
  return write("<JI>");
}

// One connection: reads and handles the station's commands until the link breaks.
void Station::session() {
  Framer framer;
  Clock::time_point nextask = Clock::now();
  {
    std::lock_guard lock(m_);
    watch_.opened(Clock::now());
  }
  char buffer[512];
  while (ask(nextask) && askcurrents()) {
    int timeout;
    {
      std::lock_guard lock(m_);
      if (answered_ && Clock::now() >= *answered_ + timing_.drain) goup();
      if (answered_)
        timeout = milliseconds(*answered_ + timing_.drain);
      else if (state_ != State::up)
        timeout = milliseconds(nextask);
      else
        timeout = release_.currents() ? milliseconds(watch_.next()) : -1;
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
  if (power_.offelsewhere(r, Clock::now()) && askedmain_ && state_ == State::up) emergency_ = true;
  if (r.op == 'i' && command.starts_with("<iDCC-EX")) {
    banner(command);
  } else if (overload(r)) {
    // Where the currents are polled, their poll may have told of this short already.
    if (!overloaded_ || !release_.currents()) emergency_ = true;
    overloaded_ = true;
  } else if (const auto over = overcurrent(r)) {
    if (*over && !overloaded_) emergency_ = true;
    overloaded_ = *over;
  } else if (speed28(r)) {
    if (!told28_) notice("station runs every locomotive at 28 speed steps");
    told28_ = true;
  } else {
    answer(r);
  }
}

// The answer to our "<s>", or a station that has started afresh: our "<s>" are all
// answered within moments, while a start takes seconds. A station that has just
// booted still holds the "<s>" sent meanwhile in its buffer: the link is up once it
// has answered them, so that nothing sent meanwhile overflows that buffer.
void Station::banner(const std::string& command) {
  if (state_ == State::handshaking) {
    if (!answered_) {
      release_ = parserelease(command);
      power_ = PowerWatch(release_, timing_.settle);
    }
    answered_ = Clock::now();
  } else if (Clock::now() - lastask_ > timing_.settle) {
    restarted();
  }
}

// The first time at start; any later time the operator has been told it was lost.
void Station::goup() {
  if (everup_) notice("DCC-EX station answers again");
  everup_ = true;
  state_ = State::up;
  answered_.reset();
  overloaded_ = false;
  changed_.notify_all();
}

// It has forgotten every locomotive and function and switched the tracks off.
void Station::restarted() {
  notice("DCC-EX station restarted");
  emergency_ = true;
  replay_ = Replay::waiting;
  power_ = PowerWatch(release_, timing_.settle);
  overloaded_ = false;
  memo_.forget();
}

// The echo of the "<t>" waited for, or the answer to the programming command: "<r0|0|
// cv value>", "<v cv value>", or "<X>" when the station refused it.
void Station::answer(const Reply& r) {
  const bool refusal = r.op == 'X' && r.args.empty();
  if (echo_ && !echo_->arrived) {
    if (refusal) {
      echo_->refused = echo_->arrived = true;
    } else if (r.op == 'l' && !r.args.empty() && number(r.args[0], echo_->cab, echo_->cab)) {
      echo_->arrived = true;
    } else {
      return;
    }
  } else if (waiting_ && !waiting_->answered) {
    const auto got = programanswer(r, waiting_->reply);
    if (refusal) {
      waiting_->answered = true;
    } else if (got && got->first == waiting_->cv) {
      waiting_->answer = got->second;
      waiting_->answered = true;
    } else {
      return;
    }
  } else {
    return;
  }
  changed_.notify_all();
}

// Kept for the console thread, which alone writes the trace.
void Station::queuetrace(const std::string& text) {
  if (trace_.size() == maxtrace) trace_.pop_front();
  trace_.push_back(text);
}

void Station::notice(const std::string& text) {
  if (notices_.size() < maxnotices) notices_.push_back(text);
}

}  // namespace dccex
