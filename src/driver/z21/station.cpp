// The station backend's reader thread: the socket, the search, the station's records.
#include "driver/z21/station.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "driver/netconnect.h"
#include "driver/startwait.h"
#include "driver/z21/systemstate.h"
#include "platform/waiters.h"

namespace z21 {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t maxreports = 256;   // locomotive records kept until the console's next call
constexpr uint32_t lockedstart = 1;  // LAN_GET_CODE: a z21 start that may not drive

int milliseconds(Clock::time_point until) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
  return static_cast<int>(std::clamp<int64_t>(left.count(), 0, 60000));
}

// The station's identification, asked together: LAN_GET_HWINFO from 1.20, the X-Bus
// firmware version for older ones, LAN_GET_CODE from 1.28.
std::vector<Bytes> identification() {
  return {request(Header::serialnumber), request(Header::hwinfo), xgetfirmware(),
          request(Header::getcode)};
}

std::string hardware(uint32_t type) {
  switch (type) {
    case 0x200:
    case 0x201:
      return "black Z21";
    case 0x202:
      return "SmartRail";
    case 0x203:
      return "white z21";
    case 0x204:
      return "z21 start";
    case 0x211:
      return "Z21 XL";
    default: {
      char text[24];
      std::snprintf(text, sizeof text, "hardware 0x%X", type);
      return text;
    }
  }
}

}  // namespace

std::string noanswer(const Target& target, const std::string& failure) {
  return station::noanswer("Z21", target.text, failure);
}

std::string waitingfor(const Target& target, std::chrono::seconds limit) {
  return station::waitingfor("Z21", target.text, limit, "answer");
}

Station::Station(Target target, GamePort& ports, Timing timing)
    : Backend(timing.boot),
      target_(std::move(target)),
      ports_(ports),
      timing_(timing),
      memo_(timing.memo),
      watch_({.poll = timing.poll, .silence = timing.silence, .reconnect = timing.poll}) {}

// The track switched off at quit is still sent again until the station shows it, for a
// while, before the console logs off.
Station::~Station() {
  {
    std::unique_lock lock(m_);
    changed_.wait_for(lock, timing_.settle,
                      [&] { return state_ != State::up || (powerconfirmed_ && !stopping_); });
    if (state_ != State::looking) transmit({request(Header::logoff)});
  }
  stop();
  if (fd_ >= 0) close(fd_);
}

bool Station::isup() const { return state_ == State::up; }

Firmware Station::firmware() const {
  std::lock_guard lock(m_);
  return firmware_.value_or(Firmware{});
}

// A UDP socket connected to the station: the kernel then hands us its datagrams only.
bool Station::open(std::string& why) {
  const auto attempt = [](const addrinfo& a) {
    const int fd = socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a.ai_protocol);
    if (fd >= 0 && connect(fd, a.ai_addr, a.ai_addrlen) != 0) {
      const int saved = errno;
      close(fd);
      errno = saved;
      return -1;
    }
    return fd;
  };
  const int fd =
      station::connectany(target_.host, target_.port, target_.text, SOCK_DGRAM, attempt, why);
  std::lock_guard lock(m_);
  fd_ = fd;
  return fd >= 0;
}

// The reader thread: open the socket, then send what is due and read what comes.
void Station::run() {
  std::string why;
  while (!open(why)) {
    std::unique_lock lock(m_);
    failure_ = why;
    if (changed_.wait_for(lock, timing_.poll, [&] { return stop_; })) return;
  }
  {
    std::lock_guard lock(m_);
    failure_.clear();
    watch_.opened(Clock::now());
  }
  char drain[64];
  for (;;) {
    Clock::time_point next;
    {
      std::lock_guard lock(m_);
      if (stop_) return;
      next = due(Clock::now());
    }
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeread_, POLLIN, 0}};
    if (poll(fds, 2, milliseconds(next)) < 0 && errno != EINTR) return;
    if (fds[1].revents & POLLIN)
      while (read(wakeread_, drain, sizeof drain) > 0) {
      }
    if (fds[0].revents & POLLIN) receive();
  }
}

// Sends what is due now; the next moment something will be.
Clock::time_point Station::due(Clock::time_point now) {
  std::vector<Bytes> out = question(now);
  repeats(now, out);
  turnouts(now, out);
  if (!out.empty()) transmit(out);
  if (identified_ && now >= *identified_ + timing_.drain) goup();
  if (state_ == State::up && watch_.silent(now)) lost();
  // Silence matters only to a station that answers.
  Clock::time_point next = state_ == State::up ? watch_.next() : watch_.nextpoll();
  if (stopping_ || !powerconfirmed_ || !locostops_.empty()) next = std::min(next, repeatdue_);
  if (active_ || !turnouts_.empty()) next = std::min(next, turnoutdue_);
  if (identified_) next = std::min(next, *identified_ + timing_.drain);
  return next;
}

// Once a second: who the station is while it has not answered; afterwards the flags
// (which a restarted station has forgotten) and the system state.
std::vector<Bytes> Station::question(Clock::time_point now) {
  if (!watch_.polldue(now)) return {};
  if (state_ == State::looking && !identified_) return identification();
  return {request(Header::getflags), request(Header::getstate)};
}

// The stops and a track switched off, again until the station shows them.
void Station::repeats(Clock::time_point now, std::vector<Bytes>& out) {
  if ((!stopping_ && powerconfirmed_ && locostops_.empty()) || now < repeatdue_) return;
  repeatdue_ = now + timing_.repeat;
  if (stopping_) out.push_back(xstop());
  for (auto it = locostops_.begin(); it != locostops_.end();) {
    out.push_back(it->second.record);
    if (--it->second.left > 0) {
      ++it;
      continue;
    }
    // Given up: what was sent before is reported or lost by now.
    unreported_[static_cast<size_t>(it->first)] = 0;
    it = locostops_.erase(it);
  }
  if (!powerconfirmed_) out.push_back(power_ == Power::off ? xpoweroff() : xpoweron());
}

// One output on at a time: activate, on for a while, deactivate, a gap, the next.
void Station::turnouts(Clock::time_point now, std::vector<Bytes>& out) {
  if (now < turnoutdue_) return;
  if (active_) {
    out.push_back(xturnout(active_->fadr, active_->output2, false));
    active_.reset();
    turnoutdue_ = now + timing_.turnoutgap;
    return;
  }
  if (turnouts_.empty()) return;
  const Turnout t = turnouts_.front();
  turnouts_.pop_front();
  out.push_back(xturnout(t.fadr, t.output2, t.activate));
  if (t.activate) {
    active_ = t;
    turnoutdue_ = now + timing_.turnouton;
  } else {
    turnoutdue_ = now + timing_.turnoutgap;
  }
}

// Everything that has arrived; every datagram may hold several records.
void Station::receive() {
  uint8_t buffer[maxdatagram * 2];
  for (;;) {
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nothing more, or an ICMP error for a station not listening
    const auto now = Clock::now();
    std::lock_guard lock(m_);
    trace_.add("< " + hex(Bytes(buffer, buffer + n)));
    watch_.heard(now);
    if (state_ == State::lost) goup();
    for (const Bytes& r : split(buffer, static_cast<size_t>(n))) handle(parse(r), now);
  }
}

void Station::handle(const Event& e, Clock::time_point now) {
  using Kind = Event::Kind;
  switch (e.kind) {
    case Kind::serial:
    case Kind::hwinfo:
    case Kind::firmware:
    case Kind::code:
      identified(e);
      break;
    case Kind::flags:
      flags(e.value);
      break;
    case Kind::status:
      central(static_cast<uint8_t>(e.value), now);
      break;
    case Kind::state:
      systemstate(e.state, now);
      break;
    case Kind::poweroff:
      if (power_ == Power::off) powerconfirmed_ = true;
      stopping_ = false;
      changed_.notify_all();
      if (power_ == Power::on && powerconfirmed_)
        elsewhere("Z21: track power switched off at the station or by a handheld");
      break;
    case Kind::poweron:
      if (power_ == Power::on) powerconfirmed_ = true;
      break;
    case Kind::stopped:
      stopping_ = false;
      if (power_ == Power::on && powerconfirmed_ && !ourstop_)
        elsewhere("Z21: emergency stop at the station or by a handheld");
      break;
    case Kind::shortcircuit:
      shortcircuit();
      break;
    case Kind::loco:
      reported(e.loco);
      if (reports_.size() < maxreports) reports_.push_back({e.loco, now});
      break;
    default:
      answer(e);
  }
}

// A locomotive's stop is shown by a report that follows those of its running speeds.
void Station::reported(const LocoInfo& l) {
  if (l.address <= 0 || l.address >= Layout::locos) return;
  int& unreported = unreported_[static_cast<size_t>(l.address)];
  if (l.speed > 0 && unreported > 0) --unreported;
  if (l.speed <= 0 && unreported == 0) locostops_.erase(l.address);
}

// Who the station is. The serial number and the firmware make it found; the hardware
// and the lock may still follow in the same burst, so the search ends a moment later.
void Station::identified(const Event& e) {
  using Kind = Event::Kind;
  if (e.kind == Kind::serial) serial_ = e.value;
  if (e.kind == Kind::firmware && !firmware_) firmware_ = e.firmware;
  if (e.kind == Kind::hwinfo) {
    firmware_ = e.firmware;
    notice("Z21 station " + std::to_string(serial_.value_or(0)) + ": " + hardware(e.value) +
           ", firmware " + e.firmware.text());
  }
  if (e.kind == Kind::code && e.value == lockedstart && !toldlock_) {
    toldlock_ = true;
    notice("z21 start locked: it will not drive or switch from vurida until it is unlocked");
  }
  if (state_ == State::looking && serial_ && firmware_ && !identified_) identified_ = Clock::now();
}

// Found at start (the flags set, the state asked), or answering again after silence.
void Station::goup() {
  if (state_ == State::looking) {
    transmit({request(Header::setflags, consoleflags), request(Header::getflags), xgetstatus(),
              request(Header::getstate)});
    identified_.reset();
    // Before 1.20 the station cannot tell its hardware, nor report every locomotive.
    if (firmware_ && !firmware_->atleast(0x0120))
      notice("Z21 station " + std::to_string(serial_.value_or(0)) + ": firmware " +
             firmware_->text() + ", vurida needs 1.20 or later");
  } else {
    notice("Z21 station answers again");
  }
  state_ = State::up;
  changed_.notify_all();
}

// A station that has forgotten our flags has restarted (or dropped us): it knows no
// locomotive either.
void Station::flags(uint32_t flags) {
  if (flags == consoleflags) {
    flagsset_ = true;
    return;
  }
  if (flagsset_) {
    notice("Z21 station restarted");
    emergency_ = true;
    replay_ = Replay::waiting;
    resubscribe_ = true;
    memo_.forget();
    platform::wake();
  }
  flagsset_ = false;
  transmit({request(Header::setflags, consoleflags), request(Header::getflags)});
}

// CentralState, from LAN_X_STATUS_CHANGED or the system state: a short, or the track
// off or stopped without our asking (the broadcast may have been lost). Our own
// commands are given the settle time to show.
void Station::central(uint8_t state, Clock::time_point now) {
  if (state & stateshort) {
    if (!shorted_) shortcircuit();
    return;
  }
  shorted_ = false;
  if (state & statetrackoff) {
    if (power_ == Power::off) powerconfirmed_ = true;
    stopping_ = false;
    changed_.notify_all();
  }
  // A station that does not broadcast a track already on shows it in its state.
  const bool running = !(state & (statetrackoff | stateemergency));
  if (power_ == Power::on && running && now - powersent_ >= timing_.settle) powerconfirmed_ = true;
  if (state & stateemergency) stopping_ = false;
  if (power_ != Power::on || !powerconfirmed_ || now - powersent_ < timing_.settle) return;
  if (state & statetrackoff)
    elsewhere("Z21: track power switched off at the station or by a handheld");
  else if ((state & stateemergency) && !ourstop_)
    elsewhere("Z21: emergency stop at the station or by a handheld");
}

void Station::systemstate(const SystemState& s, Clock::time_point now) {
  rcn213_ = s.centralex & staternc213;
  if (worthtelling(toldstate_, s)) {
    toldstate_ = s;
    notice(describe(s));
  }
  central(s.central, now);
}

void Station::shortcircuit() {
  if (!shorted_) notice("Z21: short circuit, the station switched the track off");
  shorted_ = true;
  power_ = Power::none;
  emergency_ = true;
  platform::wake();
}

// The track went off, or every locomotive stopped, while the console runs it. Told
// once: the station is no longer as the console asked until the console asks again.
void Station::elsewhere(const char* what) {
  if (mode_ != 1 || emergency_) return;
  power_ = Power::none;
  notice(what);
  emergency_ = true;
  platform::wake();
}

void Station::lost() {
  state_ = State::lost;
  notice("Z21 station lost: trying again every second");
  emergency_ = true;
  replay_ = Replay::waiting;
  if (waiting_) waiting_->answered = true;
  memo_.forget();
  changed_.notify_all();
  platform::wake();
}

// The answer to the programming command waited for: the value, no acknowledgement, a
// short on the programming track, or a command the firmware does not know.
void Station::answer(const Event& e) {
  using Kind = Event::Kind;
  if (!waiting_ || waiting_->answered) return;
  if (e.kind == Kind::cvresult && (waiting_->reg || e.cv == waiting_->cvadr))
    waiting_->answer = e.value;
  else if (e.kind == Kind::cvnack)
    waiting_->answer = station::noacknowledge;
  else if (e.kind == Kind::cvshort || e.kind == Kind::unknown)
    waiting_->answer = station::noacknowledge - 1;
  else
    return;
  waiting_->answered = true;
  changed_.notify_all();
}

// Sends records in as few datagrams as they fit. A lost datagram is lost: what must
// arrive is sent again until it shows. Each running speed has a report to come.
void Station::transmit(const std::vector<Bytes>& records) {
  for (const Bytes& r : records)
    if (const int a = runs(r); a > 0 && a < Layout::locos) ++unreported_[static_cast<size_t>(a)];
  for (const Bytes& d : pack(records)) {
    trace_.add("> " + hex(d));
    if (fd_ >= 0) ::send(fd_, d.data(), d.size(), MSG_NOSIGNAL);
  }
}

}  // namespace z21
