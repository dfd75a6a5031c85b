// The station backend's reader thread: the connection, the handshake, the replies.
#include "driver/dccex/station.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "driver/startwait.h"
#include "platform/waiters.h"

namespace dccex {

namespace {

using Clock = std::chrono::steady_clock;


int milliseconds(Clock::time_point until) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
  return static_cast<int>(std::max<int64_t>(0, left.count()));
}

}  // namespace

std::string noanswer(const Target& target, const std::string& failure) {
  return station::noanswer("DCC-EX", target.text, failure);
}

std::string waitingfor(const Target& target, std::chrono::seconds limit) {
  return station::waitingfor("DCC-EX", target.text, limit, "start and answer <s>");
}

Station::Station(Target target, GamePort& ports, Timing timing)
    : Backend(timing.boot),
      target_(std::move(target)),
      ports_(ports),
      timing_(timing),
      power_({}, timing.settle),
      memo_(timing.memo),
      watch_({.reconnect = timing.reconnect}) {}

Station::~Station() { stop(); }

bool Station::isup() const { return state_ == State::up; }

// The link thread: connect, serve the connection until it breaks, wait, again.
void Station::run() {
  std::unique_lock lock(m_);
  while (!stop_) {
    lock.unlock();
    std::string why;
    const bool opened = link_.open(target_, std::min(timing_.connect, timing_.boot), why);
    lock.lock();
    failure_ = opened ? "" : why;
    if (opened && !stop_) {
      state_ = State::handshaking;
      nextask_ = Clock::now();
      lock.unlock();
      session();
      lock.lock();
      lost();
    }
    lock.unlock();
    link_.close();
    lock.lock();
    watch_.dropped(Clock::now());
    changed_.wait_until(lock, watch_.retry(), [&] { return stop_; });
  }
}

// The connection has ended: a station that was up is lost, and may run on meanwhile.
void Station::lost() {
  if (state_ == State::up && !stop_) {
    emergency_ = true;
    replay_ = Replay::waiting;
    lostlink_ = true;
    notice("DCC-EX station lost: trying again every second");
    platform::wake();
  }
  state_ = State::down;
  answered_.reset();
  waiting_.reset();
  outbox_.clear();
  memo_.forget();
  changed_.notify_all();
}

// Writes lines from the link thread; false when the link is broken.
bool Station::write(const std::vector<std::string>& lines) {
  for (const std::string& line : lines)
    if (!link_.write(line)) return false;
  return true;
}

// What to write now, and how long to wait at most for the station before the next
// look; the trace and the power watch see each line as it goes.
std::vector<std::string> Station::due(Clock::time_point now, int& timeout) {
  std::vector<std::string> lines;
  std::optional<Clock::time_point> next;
  if (state_ == State::handshaking && !answered_ && now >= nextask_) {
    lastask_ = now;
    nextask_ = now + timing_.reconnect;
    lines.push_back("<s>");
  }
  if (answered_ && now >= *answered_ + timing_.drain) goup();
  if (answered_) next = *answered_ + timing_.drain;
  if (state_ == State::handshaking && !answered_) next = nextask_;
  if (state_ == State::up) {
    // One question at a time: a station that boots holds them in its buffer.
    if (watch_.polldue(now) && !outbox_.asking())
      outbox_.push(release_.currents() ? "<JI>" : "<#>");
    while (auto line = outbox_.next(now)) lines.push_back(std::move(*line));
    next = watch_.next();
    if (const auto at = outbox_.due()) next = std::min(*next, *at);
  }
  for (const std::string& line : lines) {
    trace_.add("> " + line);
    power_.sent(line, now);
    track(line, now);
  }
  timeout = next ? milliseconds(*next) : -1;
  return lines;
}

// One connection: writes, reads and handles the station's commands until the link
// breaks or the station falls silent.
void Station::session() {
  Framer framer;
  char buffer[512];
  for (;;) {
    int timeout;
    std::vector<std::string> lines;
    {
      std::lock_guard lock(m_);
      const auto now = Clock::now();
      if (stop_ || (state_ == State::up && watch_.silent(now))) return;
      lines = due(now, timeout);
    }
    if (!write(lines)) return;
    if (!lines.empty()) {
      std::lock_guard lock(m_);
      outbox_.wrote(Clock::now());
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
    bool news = false;
    {
      std::lock_guard lock(m_);
      watch_.heard(Clock::now());
      framer.feed(buffer, static_cast<size_t>(n),
                  [&](const std::string& c) { news = receive(c) || news; });
    }
    // Only news for the console ends its wait: a reply that changes nothing it shows
    // leaves an idle console asleep.
    if (news) platform::wake();
  }
}

// One command from the station, under m_; true when the console has news.
bool Station::receive(const std::string& command) {
  const Reply r = parsereply(command);
  trace_.add("< " + command);
  bool news = false;
  if (const auto other = power_.elsewhere(r, Clock::now()); other && state_ == State::up) {
    if (!other->main && askedmode_ == 1) news = emergency_ = true;
    if (other->main && holdsoff_) offagain();
  }
  if (r.op == 'i' && command.starts_with("<iDCC-EX")) {
    news = banner(command) || news;
  } else if (overload(r)) {
    // Where the currents are polled, their poll may have told of this short already.
    if (!overloaded_ || !release_.currents()) news = emergency_ = true;
    overloaded_ = true;
  } else if (const auto trips = tripcurrents(r)) {
    trips_ = *trips;
  } else if (const auto over = overcurrent(r, trips_)) {
    outbox_.answered('j');
    if (*over && !overloaded_) news = emergency_ = true;
    overloaded_ = *over;
  } else if (r.op == '#') {
    outbox_.answered('#');
    if (const auto n = r.args.empty() ? std::nullopt : number(r.args[0], 1, 100000))
      table_ = static_cast<size_t>(*n);
  } else if (speed28(r)) {
    if (!told28_) notice("station runs every locomotive at 28 speed steps");
    news = !told28_ || news;
    told28_ = true;
  } else if (r.op == 'X' && r.args.empty()) {
    news = refused() || news;
  } else if (r.op == 'l') {
    news = follow(r) || news;
  } else {
    answer(r);
  }
  return news;
}

// The answer to our "<s>", or a station that has started afresh: our "<s>" are all
// answered within moments, while a start takes seconds. A station that has just
// booted still holds the "<s>" sent meanwhile in its buffer: the link is up once it
// has answered them, so that nothing sent meanwhile overflows that buffer.
bool Station::banner(const std::string& command) {
  if (state_ == State::handshaking) {
    if (!answered_) {
      release_ = parserelease(command);
      power_ = PowerWatch(release_, timing_.settle);
    }
    answered_ = Clock::now();
  } else if (Clock::now() - lastask_ > timing_.settle) {
    restarted();
    return true;
  }
  return false;
}

// The first time at start; any later time the operator has been told it was lost.
// A station that ran on meanwhile is stopped while the emergency stands and gets the
// track power the console asked for.
void Station::goup() {
  const bool again = everup_;
  if (again) notice("DCC-EX station answers again");
  everup_ = true;
  state_ = State::up;
  answered_.reset();
  overloaded_ = false;
  const bool network = !target_.serial;
  outbox_ = Outbox(
      {.window = network ? size_t{256} : size_t{64},
       .gap = network && !release_.atleast(4, 1, 1) ? timing_.gap : std::chrono::milliseconds(0),
       .patience = timing_.settle});
  const auto poll = release_.currents() ? timing_.currents : timing_.alive;
  watch_ = station::LinkWatch(
      {.poll = poll, .silence = timing_.silence, .reconnect = timing_.reconnect});
  watch_.opened(Clock::now());
  outbox_.push("<#>");                            // the size of its table
  if (release_.currents()) outbox_.push("<JG>");  // where a short's current starts
  if (lostlink_ && replay_ == Replay::waiting) {
    outbox_.push("<!>");
    for (const std::string& line : powerlines(askedmode_, release_)) outbox_.push(line);
  }
  lostlink_ = false;
  if (again) platform::wake();
  changed_.notify_all();
}

// Another client switched the main track on while the console holds it off (the
// emergency, the pause around service mode): off again, said once until the console
// next asks for the track.
void Station::offagain() {
  for (const std::string& line : powerlines(0, release_)) outbox_.push(line);
  if (!toldoffagain_) notice("DCC-EX: track switched on elsewhere, switched off again");
  toldoffagain_ = true;
}

// It has forgotten every locomotive and function and switched the tracks off.
void Station::restarted() {
  notice("DCC-EX station restarted");
  emergency_ = true;
  replay_ = Replay::waiting;
  power_ = PowerWatch(release_, timing_.settle);
  overloaded_ = false;
  held_.clear();
  shown_.clear();
  asked_.clear();
  memo_.forget();
}

// An "<X>": the programming command under way failed, or the station has no room
// for a locomotive (5.6 and later).
bool Station::refused() {
  const auto line = outbox_.refused();
  if (!line) return false;
  const Reply r = parsereply(*line);
  if (r.op == 't' || r.op == 'F') {
    const auto cab = r.args.empty() ? std::nullopt : number(r.args[0], 1, Layout::locos - 1);
    if (!cab) return false;
    held_.erase(static_cast<int>(*cab));
    refused_.push_back(static_cast<int>(*cab));
    return true;
  }
  if (waiting_ && !waiting_->answered) {
    waiting_->answered = true;
    changed_.notify_all();
  }
  return false;
}

// What the station runs after a line of ours, so that its echo is told from a change
// made elsewhere.
void Station::track(const std::string& line, Clock::time_point now) {
  const Reply r = parsereply(line);
  const auto arg = [&](size_t i) {
    return i < r.args.size() ? number(r.args[i], -1, 10239).value_or(0) : 0;
  };
  const int cab = static_cast<int>(arg(0));
  if (r.op == 't' && r.args.size() == 3) {
    Shown s = shown_[cab];
    const long speed = arg(1);
    s.speedbyte = (speed < 0    ? 1
                   : speed == 0 ? 0
                                : static_cast<int>(speed) + 1) +
                  (arg(2) ? 128 : 0);
    remember(cab, s, now);
  } else if (r.op == 'F' && r.args.size() == 3 && arg(1) <= 4) {
    Shown s = shown_[cab];
    const int bit = 1 << arg(1);
    s.functions = arg(2) ? s.functions | bit : s.functions & ~bit;
    remember(cab, s, now);
  } else if (r.op == '!') {
    for (auto& [address, s] : shown_)
      remember(address, Shown{(s.speedbyte & 128) | 1, s.functions}, now);
  } else if (r.op == '-') {
    shown_.erase(cab);
    asked_.erase(cab);
  }
}

void Station::remember(int cab, Shown shown, Clock::time_point now) {
  shown_[cab] = shown;
  auto& asked = asked_[cab];
  while (!asked.empty() && now - asked.front().at > timing_.settle) asked.pop_front();
  asked.push_back(Asked{shown, now});
}

// A locomotive's broadcast "<l cab reg speedbyte functions>": the echo of one of our
// recent lines, or a change made elsewhere to one the console drives.
bool Station::follow(const Reply& r) {
  if (r.args.size() != 4) return false;
  const auto cab = number(r.args[0], 1, Layout::locos - 1);
  const auto speedbyte = number(r.args[2], 0, 255);
  const auto functions = number(r.args[3], 0, LONG_MAX);
  if (!cab || !speedbyte || !functions || !held_.count(static_cast<int>(*cab))) return false;
  // The layout goes out again once the emergency is ended: that is what will run.
  if (replay_ != Replay::none) return false;
  const Shown s{static_cast<int>(*speedbyte), static_cast<int>(*functions & 0x1F)};
  auto& asked = asked_[static_cast<int>(*cab)];
  const auto echo =
      std::find_if(asked.rbegin(), asked.rend(), [&](const Asked& a) { return a.shown == s; });
  if (echo != asked.rend()) {
    asked.erase(asked.begin(), echo.base() - 1);
    return false;
  }
  if (shown_[static_cast<int>(*cab)] == s) return false;
  shown_[static_cast<int>(*cab)] = s;
  asked.clear();
  followed_.push_back(Followed{static_cast<int>(*cab), s});
  return true;
}

// The answer to the programming command waited for: "<r0|0|cv value>", "<r cv
// value>" or "<v cv value>".
bool Station::answer(const Reply& r) {
  if (!waiting_ || waiting_->answered) return false;
  const auto got = programanswer(r, waiting_->reply);
  if (!got || got->first != waiting_->cv) return false;
  waiting_->answer = got->second;
  waiting_->answered = true;
  changed_.notify_all();
  return false;
}

}  // namespace dccex
