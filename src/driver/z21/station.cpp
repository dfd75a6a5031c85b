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
      questions_(timing.questions) {}

// The track switched off at quit, and the stops of the console's locomotives, are still
// sent again until the station shows them, for a while, before the console logs off. A
// shared station's track off is not sent at all: the track stays as it was.
Station::~Station() {
  {
    std::unique_lock lock(m_);
    leaveat_.reset();
    flushgathered();
    changed_.wait_for(lock, timing_.settle, [&] {
      return state_ != State::up || (powerconfirmed_ && !stopping_ && locostops_.empty());
    });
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
    if (changed_.wait_for(lock, timing_.retry, [&] { return stop_; })) return;
  }
  {
    std::lock_guard lock(m_);
    failure_.clear();
    retryat_ = Clock::now();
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
  if (!gathered_.empty() && now >= gatherdue_) flushgathered();
  leave(now);
  std::vector<Bytes> out = question(now);
  repeats(now, out);
  turnouts(now, out);
  if (!out.empty()) transmit(out);
  if (identified_ && now >= *identified_ + timing_.drain) goup();
  if (state_ == State::up && questions_.lost(now)) lost();
  // Unanswered questions matter only to a station that answers.
  Clock::time_point next = state_ == State::up ? questions_.next() : retryat_;
  if (stopping_ || !powerconfirmed_ || !locostops_.empty()) next = std::min(next, repeatdue_);
  if (active_ || !turnouts_.empty()) next = std::min(next, turnoutdue_);
  if (identified_) next = std::min(next, *identified_ + timing_.drain);
  if (!gathered_.empty()) next = std::min(next, gatherdue_);
  if (leaveat_) next = std::min(next, *leaveat_);
  return next;
}

// Once a second, who the station is while it has not answered, and the question while
// it is lost; the question when it is due while it answers.
std::vector<Bytes> Station::question(Clock::time_point now) {
  if (state_ == State::up) {
    if (!questions_.due(now)) return {};
    questions_.asked(now);
    return asking(now);
  }
  if (now < retryat_) return {};
  retryat_ = now + timing_.retry;
  if (state_ == State::looking) return identified_ ? std::vector<Bytes>{} : identification();
  return asking(now);
}

// The flags (which a restarted station has forgotten) and the system state. A station
// that answers the state as unknown is asked only the flags, and so is every station
// while a programming command waits: the answer to that could not be told from one
// to the command.
std::vector<Bytes> Station::asking(Clock::time_point now) {
  std::vector<Bytes> records{request(Header::getflags)};
  if (waiting_ || nostate_) return records;
  records.push_back(request(Header::getstate));
  stateasked_ = now;
  return records;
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
    changed_.notify_all();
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

// A shared station's track off held back for a quit that did not come: the console
// switched the track off for itself (service mode, the track-off command).
void Station::leave(Clock::time_point now) {
  if (!leaveat_ || now < *leaveat_) return;
  leaveat_.reset();
  powered(Power::off);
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
    questions_.heard();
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
      poweron(now);
      break;
    case Kind::stopped:
      stopping_ = false;
      if (power_ == Power::on && powerconfirmed_ && !ourstop_)
        elsewhere("Z21: emergency stop at the station or by a handheld");
      break;
    case Kind::programming:
      if (!waiting_) shared_ = true;
      break;
    case Kind::unknown:
      unknown(e);
      break;
    case Kind::shortcircuit:
      shortcircuit();
      break;
    case Kind::loco:
      if (e.loco.address <= 0 || e.loco.address >= Layout::locos || !ours_[e.loco.address])
        shared_ = true;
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
  if (l.speed <= 0 && unreported == 0 && locostops_.erase(l.address)) changed_.notify_all();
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
    flagsset_ = 1;
    stateasked_ = Clock::now();
    identified_.reset();
    // Before 1.20 the station cannot tell its hardware, nor report every locomotive.
    if (firmware_ && !firmware_->atleast(0x0120))
      notice("Z21 station " + std::to_string(serial_.value_or(0)) + ": firmware " +
             firmware_->text() + ", vurida needs 1.20 or later");
  } else {
    notice("Z21 station answers again");
  }
  questions_.start(Clock::now());
  state_ = State::up;
  changed_.notify_all();
}

namespace {

// What a station that keeps only these of the console's flags does not report.
std::string lacking(uint32_t kept) {
  if (!(kept & flagbasic)) return "it reports no track power, stops or locomotives";
  return "it reports only the last 16 locomotives asked about";
}

std::string flagstext(uint32_t flags) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", flags);
  return text;
}

}  // namespace

// The flags are set once per log-in. A station keeps only the flags its firmware
// knows, so fewer is no reason to set them again; 0 is a station that has forgotten
// them: one that restarted (or dropped us), or, at start, one that did not take them
// yet, set again a few times.
void Station::flags(uint32_t flags) {
  if (flags != 0) {
    if (!flagsknown_ && (flags & consoleflags) != consoleflags && !toldflags_) {
      toldflags_ = true;
      notice("Z21 station keeps broadcast flags " + flagstext(flags) + " of " +
             flagstext(consoleflags) + ": " + lacking(flags));
    }
    flagsknown_ = true;
    flagsset_ = 0;
    return;
  }
  if (flagsknown_) {
    notice("Z21 station restarted");
    emergency_ = true;
    replay_ = Replay::waiting;
    resubscribe_ = true;
    memo_.forget();
    platform::wake();
  }
  flagsknown_ = false;
  if (flagsset_ > timing_.flagtries) {
    if (!toldflags_) notice("Z21 station keeps no broadcast flags: " + lacking(0));
    toldflags_ = true;
    return;
  }
  ++flagsset_;
  transmit({request(Header::setflags, consoleflags), request(Header::getflags)});
}

// CentralState, from LAN_X_STATUS_CHANGED or the system state: a short, or the track
// off or stopped without our asking (the broadcast may have been lost), or on while the
// console holds it off. Our own commands are given the settle time to show.
void Station::central(uint8_t state, Clock::time_point now) {
  central_ = state;
  changed_.notify_all();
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
  const bool settled = now - powersent_ >= timing_.settle;
  // A station that does not broadcast a track already on shows it in its state.
  const bool running = !(state & (statetrackoff | stateemergency));
  if (power_ == Power::on && running && settled) powerconfirmed_ = true;
  if (state & stateemergency) stopping_ = false;
  if (power_ == Power::off && powerconfirmed_ && settled && !(state & statetrackoff) &&
      !(state & stateprogramming))
    return switchedon();
  if (power_ != Power::on || !powerconfirmed_ || !settled) return;
  if (state & statetrackoff)
    elsewhere("Z21: track power switched off at the station or by a handheld");
  else if ((state & stateemergency) && !ourstop_)
    elsewhere("Z21: emergency stop at the station or by a handheld");
}

void Station::systemstate(const SystemState& s, Clock::time_point now) {
  stateasked_.reset();
  rcn213_ = s.centralex & staternc213;
  if (worthtelling(toldstate_, s)) {
    toldstate_ = s;
    notice(describe(s));
  }
  central(s.central, now);
}

// The track switched on: the console's own command shown, or another client's or a
// handheld's. While the console holds the track off, it goes off again; while it holds
// every locomotive stopped, the stop that the power-on ended goes again.
void Station::poweron(Clock::time_point now) {
  // Ours: the first after our command, or a repeat of it still on its way, unless the
  // console has stopped every locomotive since (no repeat of ours follows that).
  const bool ours =
      power_ == Power::on && (!powerconfirmed_ || (!ourstop_ && now - powersent_ < timing_.settle));
  if (power_ == Power::on) powerconfirmed_ = true;
  if (ours) return;
  shared_ = true;
  if (power_ == Power::off && powerconfirmed_) return switchedon();
  if (power_ == Power::on && ourstop_ && !stopping_) {
    stopping_ = true;
    repeatdue_ = now + timing_.repeat;
    transmit({xstop()});
    if (!toldon_)
      notice("Z21: the track was switched on elsewhere during the emergency: stopped again");
    toldon_ = true;
  }
}

// The track the console holds off is on: off again, told once until the console
// switches it itself. Only while the console has it off for the emergency or before
// programming, never in the programming mode the station shows as on.
void Station::switchedon() {
  if (mode_ != 0) return;
  shared_ = true;
  powerconfirmed_ = false;
  powersent_ = Clock::now();
  repeatdue_ = powersent_ + timing_.repeat;
  transmit({xpoweroff()});
  if (!toldon_) notice("Z21: the track was switched on elsewhere during the emergency: off again");
  toldon_ = true;
}

// LAN_X_UNKNOWN_COMMAND names no request: it answers the system state when that was
// asked (a station that does not know it answers so every time, and is not asked it
// again), else the programming command waited for.
void Station::unknown(const Event& e) {
  if (stateasked_ && Clock::now() - *stateasked_ < timing_.settle) {
    stateasked_.reset();
    nostate_ = true;
    return;
  }
  answer(e);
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
  shared_ = true;
  if (mode_ != 1 || emergency_) return;
  power_ = Power::none;
  notice(what);
  emergency_ = true;
  platform::wake();
}

void Station::lost() {
  state_ = State::lost;
  retryat_ = Clock::now() + timing_.retry;
  notice("Z21 station lost: trying again every second");
  emergency_ = true;
  replay_ = Replay::waiting;
  if (waiting_) waiting_->answered = true;
  memo_.forget();
  changed_.notify_all();
  platform::wake();
}

// The answer to the programming command waited for: the value, no acknowledgement, a
// short on the programming track, or a command the firmware does not know. A result
// is matched by its CV; a register result and the answers that carry nothing are the
// command's only when no command given up on may still be answered.
void Station::answer(const Event& e) {
  using Kind = Event::Kind;
  if (!waiting_ || waiting_->answered) return;
  const bool result = e.kind == Kind::cvresult;
  if (!result && e.kind != Kind::cvnack && e.kind != Kind::cvshort && e.kind != Kind::unknown)
    return;
  const bool mine = result && !waiting_->reg && e.cv == waiting_->cvadr;
  if (!mine && stale(Clock::now())) return;
  if (result && !waiting_->reg && !mine) return;
  if (result)
    waiting_->answer = e.value;
  else if (e.kind == Kind::cvnack)
    waiting_->answer = station::noacknowledge;
  else
    waiting_->answer = station::noacknowledge - 1;
  waiting_->answered = true;
  changed_.notify_all();
}

// Whether an answer is the late one of a command given up on. The station, busy with
// that one, may not have heard the command waited for now: it is sent again.
bool Station::stale(Clock::time_point now) {
  if (!stale_) return false;
  const bool late = now - *stale_ < timing_.programming;
  stale_.reset();
  if (late) transmit({waiting_->record});
  return late;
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
