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

// How long 5.x lets a current above the trip stand before it cuts the track (ALERT).
constexpr std::chrono::milliseconds alertgrace{100};

int milliseconds(Clock::time_point until, Clock::time_point now) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now);
  return static_cast<int>(std::max<int64_t>(0, left.count()));
}

}  // namespace

std::string noanswer(const Target& target, const std::string& failure) {
  return station::noanswer("DCC-EX", target.text, failure);
}

std::string waitingfor(const Target& target, std::chrono::seconds limit) {
  return station::waitingfor("DCC-EX", target.text, limit, "start and answer <s>");
}

Station::Station(Target target, GamePort& ports, Timing timing, platform::Clock* clock)
    : Backend(timing.boot),
      target_(std::move(target)),
      ports_(ports),
      timing_(timing),
      clock_(clock),
      power_({}, timing.settle),
      memo_(timing.memo),
      watch_({.reconnect = timing.reconnect}) {}

Station::~Station() { stop(); }

bool Station::isup() const { return state_ == State::up; }

Clock::time_point Station::now() const {
  if (!clock_) return Clock::now();
  return Clock::time_point(std::chrono::milliseconds(clock_->millis()));
}

void Station::carry(std::function<bool(const std::string&)> write,
                    std::function<void(std::chrono::milliseconds)> turn) {
  link_.carry(std::move(write));
  turn_ = std::move(turn);
}

void Station::opened() {
  std::lock_guard lock(m_);
  handshake();
}

void Station::closed() {
  std::lock_guard lock(m_);
  lost();
  watch_.dropped(now());
}

// A connection is open: the station is asked until it answers, its replies framed afresh.
void Station::handshake() {
  state_ = State::handshaking;
  nextask_ = now();
  framer_ = Framer();
}

// The link thread: connect, serve the connection until it breaks, wait, again.
void Station::run() {
  std::unique_lock lock(m_);
  while (!stop_) {
    lock.unlock();
    std::string why;
    bool lasting = false;
    const bool opened = link_.open(target_, std::min(timing_.connect, timing_.boot), why, lasting);
    lock.lock();
    failure_ = opened ? "" : why;
    // At start, a port that cannot be a station's is no station still booting; later
    // it may be plugged in again.
    if (lasting && !everup_) {
      hopeless_ = true;
      changed_.notify_all();
    }
    if (opened && !stop_) {
      handshake();
      lock.unlock();
      session();
      lock.lock();
      lost();
    }
    const bool abandon = opened && !stop_;
    lock.unlock();
    // What a lost station has not taken yet must not reach it when it comes back, and
    // a station that can hear us frees its end of the link at once.
    {
      std::lock_guard writing(writing_);
      if (abandon) link_.abandon();
      link_.close();
    }
    lock.lock();
    watch_.dropped(now());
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

// What to write now, and how long to wait at most for the station before the next
// look; the trace and the power watch see each line as it goes.
std::string Station::due(Clock::time_point now, int& timeout) {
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
  std::string text;
  for (const std::string& line : lines) text += traced(line, now);
  if (state_ == State::up) {
    // One question at a time: a station that boots holds them in its buffer. Where
    // the console's pass asks "<#>", this thread asks only when it comes late.
    const auto late = release_.currents() ? std::chrono::milliseconds(0) : timing_.aliveslack;
    if (now >= watch_.nextpoll() + late) {
      watch_.asked(now);
      if (!outbox_.asking()) outbox_.push(release_.currents() ? "<JI>" : "<#>");
    }
    text += take(now);
    next = std::min(watch_.nextpoll() + late, watch_.silentat());
    if (const auto at = outbox_.due()) next = std::min(*next, *at);
  }
  timeout = next ? milliseconds(*next, now) : -1;
  return text;
}

// A line as it goes: the trace and the power watch see it, and what it asks of a
// locomotive is kept.
std::string Station::traced(const std::string& line, Clock::time_point now) {
  trace_.add("> " + line);
  power_.sent(line, now);
  track(line, now);
  return line;
}

// What the outbox has to write now.
std::string Station::take(Clock::time_point now) {
  std::string text;
  while (auto line = outbox_.next(now)) text += traced(*line, now);
  return text;
}

// One connection: writes, reads and handles the station's commands until the link
// breaks or the station falls silent.
void Station::session() {
  char buffer[512];
  for (;;) {
    int timeout;
    if (!writedue(timeout)) return;
    pollfd fds[2] = {{link_.fd(), POLLIN, 0}, {wakeread_, POLLIN, 0}};
    if (poll(fds, 2, timeout) < 0 && errno != EINTR) return;
    if (fds[1].revents & POLLIN) {
      while (read(wakeread_, buffer, sizeof buffer) > 0) {
      }
    }
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    const long n = link_.read(buffer, sizeof buffer);
    if (n <= 0) return;
    incoming(buffer, static_cast<size_t>(n));
  }
}

bool Station::writedue(int& timeout) {
  std::lock_guard writing(writing_);
  std::string text;  // one write: a Mega's WiFi takes each segment as a whole or not
  {
    std::lock_guard lock(m_);
    const auto now = this->now();
    if (stop_ || (state_ == State::up && watch_.silent(now))) return false;
    text = due(now, timeout);
  }
  if (!link_.write(text)) return false;
  if (!text.empty()) {
    std::lock_guard lock(m_);
    outbox_.wrote(now());
  }
  return true;
}

void Station::incoming(const char* data, size_t size) {
  bool news = false;
  {
    std::lock_guard lock(m_);
    watch_.heard(now());
    framer_.feed(data, size, [&](const std::string& c) { news = receive(c) || news; });
  }
  // Only news for the console ends its wait: a reply that changes nothing it shows
  // leaves an idle console asleep.
  if (news) platform::wake();
}

// One command from the station, under m_; true when the console has news.
bool Station::receive(const std::string& command) {
  const Reply r = parsereply(command);
  trace_.add("< " + command);
  bool news = false;
  if (const auto other = power_.elsewhere(r, now()); other && state_ == State::up) {
    if (!other->main && askedmode_ == 1) news = emergency_ = true;
    if (other->main && holdsoff_) offagain();
  }
  if (r.op == 'p') news = joined() || news;
  if (r.op == 'i' && command.starts_with("<iDCC-EX")) {
    news = banner(command) || news;
  } else if (overload(r)) {
    // Where the currents are polled, their poll may have told of this short already.
    if (!overloaded_ || !release_.currents()) news = emergency_ = true;
    overloaded_ = true;
  } else if (const auto trips = tripcurrents(r)) {
    trips_ = *trips;
  } else if (const auto current = overcurrent(r, trips_)) {
    outbox_.answered('j');
    news = shorted(*current, now()) || news;
  } else if (r.op == '#') {
    outbox_.answered('#');
    // Where N counts the free slots, only the station's own refusal tells of no room.
    const auto n = r.args.empty() ? std::nullopt : number(r.args[0], 1, 100000);
    if (n && !release_.freeslots()) table_ = static_cast<size_t>(*n);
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

// A current poll: a track cut for an overload, or a current above the trip for longer
// than the station itself lets one stand, is a short; the first poll of one raises the
// emergency.
bool Station::shorted(Current current, Clock::time_point now) {
  const bool lasting =
      current == Current::abovetrip && abovetrip_ && now - *abovetrip_ >= alertgrace;
  if (current != Current::abovetrip)
    abovetrip_.reset();
  else if (!abovetrip_)
    abovetrip_ = now;
  const bool shorted = current == Current::cut || lasting;
  const bool news = shorted && !overloaded_;
  if (news) emergency_ = true;
  overloaded_ = shorted || (overloaded_ && current == Current::abovetrip);
  return news;
}

// A station whose two tracks share one fault pin (4.0, 4.1) switches the main on with
// the programming track: in service mode the main is switched off again, once, and the
// operator is told once that service mode drives the main there.
bool Station::joined() {
  const auto state = power_.known();
  if (askedmode_ != 2 || state_ != State::up || !release_.sharedfault() || !state || !state->main ||
      !state->prog)
    return false;
  if (!unjoined_) outbox_.push("<0 MAIN>");
  unjoined_ = true;
  if (toldjoined_) return false;
  toldjoined_ = true;
  notice("this station powers both tracks together: service mode drives the main track too");
  return true;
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
    answered_ = now();
  } else if (now() - lastask_ > timing_.settle) {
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
  abovetrip_.reset();
  const bool network = !target_.serial;
  outbox_ = Outbox(
      {.window = !network                   ? size_t{64}
                 : release_.shortsegments() ? size_t{100}
                                            : size_t{256},
       .gap = network && !release_.atleast(4, 1, 1) ? timing_.gap : std::chrono::milliseconds(0),
       .patience = timing_.settle,
       .stall = timing_.stall});
  const auto poll = release_.currents() ? timing_.currents : timing_.alive;
  watch_ = station::LinkWatch(
      {.poll = poll, .silence = timing_.silence, .reconnect = timing_.reconnect});
  watch_.opened(now());
  // What ran on meanwhile is stopped before anything else.
  const bool stop = lostlink_ && replay_ == Replay::waiting;
  if (stop) outbox_.push("<!>", false, true);
  outbox_.push("<#>");                            // the size of its table
  if (release_.currents()) outbox_.push("<JG>");  // where a short's current starts
  if (stop)
    for (const std::string& line : powerlines(askedmode_, release_)) outbox_.push(line);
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
  abovetrip_.reset();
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
