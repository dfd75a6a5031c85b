// The station backend's link thread: the link, the supervision, the station's messages.
#include "driver/loconet/station.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "driver/startwait.h"
#include "platform/waiters.h"

namespace loconet {

namespace {

using Clock = std::chrono::steady_clock;

int milliseconds(Clock::time_point until) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
  return static_cast<int>(std::clamp<int64_t>(left.count(), 0, 60000));
}

constexpr size_t maxunechoed = 64;  // an interface that echoes nothing keeps no more

// A message's time on LocoNet: 600 us a byte at 16.66 kbit/s, and the wait for a free
// line before it (up to 46 bit times).
Clock::duration bustime(const Bytes& m) {
  return std::chrono::microseconds(600) * m.size() + std::chrono::microseconds(2760);
}

bool isurgent(const Bytes& m) { return m == stopall() || m == power(false); }

// The slot a message reads or sets, or -1.
int forslot(const Bytes& m) {
  switch (m[0]) {
    case locospd:
    case locodirf:
    case locosnd:
    case slotstat1:
    case rqsldata:
    case moveslots:
      return m[1];
    default:
      return -1;
  }
}

bool islocoslot(int slot) { return slot >= 1 && slot <= lastlocoslot; }

// The console's speed code for what a slot runs, at the locomotive's steps.
int codeof(uint8_t spd, bool fourteen, bool light) {
  const int value = valueof(spd);
  if (value == 0) return 0;
  if (value < 0) return 2;
  if (fourteen) return (std::clamp((value * 14 + 63) / 126, 1, 14) + 1) * 2 + (light ? 1 : 0);
  return std::clamp((value * 28 + 63) / 126, 1, 28) + 3;
}

// The console's F0-F4 order: F1-F4 in bits 0-3, the light in bit 4, as DIRF has them.
int functionsof(uint8_t dirf) { return dirf & 0x1F; }

const char* loconetversion(uint8_t trk) {
  if (trk & trkloconet2) return "LocoNet 2";
  return trk & trkloconet11 ? "LocoNet 1.1" : "LocoNet 1.0";
}

}  // namespace

std::string noanswer(const Target& target, const std::string& failure) {
  return station::noanswer("LocoNet", target.text, failure);
}

std::string waitingfor(const Target& target, std::chrono::seconds limit) {
  return station::waitingfor("LocoNet", target.text, limit, "answer");
}

Station::Station(Target target, GamePort& ports, Timing timing)
    : Backend(timing.boot),
      target_(std::move(target)),
      ports_(ports),
      timing_(timing),
      memo_(timing.memo),
      watch_({.poll = timing.poll, .silence = timing.silence, .reconnect = timing.reconnect}) {}

// A slot still on its way (the console released its locomotive meanwhile) is waited
// for too, so that it is released rather than left in use. A shared bus's track off
// held back for the quit is dropped: the program ends, and the handhelds' trains run on.
Station::~Station() {
  {
    std::unique_lock lock(m_);
    leaveat_.reset();
    changed_.wait_for(lock, timing_.settle,
                      [&] { return state_ != State::up || (out_.empty() && !acquiring_); });
  }
  stop();
}

bool Station::isup() const { return state_ == State::up; }

// The link thread: open, serve the link until it breaks or falls silent, wait, again.
void Station::run() {
  std::unique_lock lock(m_);
  while (!stop_) {
    lock.unlock();
    std::string why;
    bool lasting = false;
    const bool opened = link_.open(target_, std::min(timing_.connect, timing_.boot), why, lasting);
    lock.lock();
    failure_ = opened ? "" : why;
    // At start, a device that cannot be an interface is no station still starting; later
    // it may be plugged in again.
    if (lasting && !everup_) {
      hopeless_ = true;
      changed_.notify_all();
    }
    if (opened && !stop_) {
      state_ = State::opening;
      failure_ = target_.serial ? "nothing came back: no interface there, or one that only programs"
                                : "the server passes nothing on";
      watch_.opened(Clock::now());
      pollsout_ = 0;
      unechoed_.clear();
      out_.clear();
      // A PR3/PR4 or a station's USB port may be in its programmer mode.
      if (target_.serial) out_.push_back(interfacemode());
      // On a link that was lost, the stop goes before anything else.
      if (everup_) stopslots();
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

// The link has ended: a station that was up is lost, and may run on meanwhile.
void Station::lost() {
  if (state_ == State::up && !stop_) {
    emergency_ = true;
    replay_ = Replay::waiting;
    notice("LocoNet station lost: trying again every second");
    platform::wake();
  }
  state_ = State::down;
  // Nothing from before the loss sets a locomotive moving again: it is stopped until
  // the console drives it.
  for (Loco& l : locos_) {
    if (l.phase != Phase::refused) l.phase = Phase::none;
    l.slot = 0;
    l.spd = 1;
  }
  acquire_.clear();
  acquiring_.reset();
  active_.reset();
  turnouts_.clear();
  lastswitch_.reset();
  if (waiting_) waiting_->answered = true;
  memo_.forget();
  changed_.notify_all();
}

// One link: writes what is due as the bus has room, reads and handles what comes, until
// the link breaks, the station falls silent or the interface stops echoing.
void Station::session() {
  Framer framer;
  Lines lines;
  char buffer[512];
  for (;;) {
    std::optional<Bytes> m;
    Clock::time_point next;
    {
      std::lock_guard lock(m_);
      const auto now = Clock::now();
      if (stop_ || (state_ == State::up && watch_.silent(now))) return;
      if (state_ == State::up && echoes_.value_or(false) && !unechoed_.empty() &&
          now - unechoed_.front().at >= timing_.echo && now - lastecho_ >= timing_.echo)
        return;
      next = due(now);
      if (!out_.empty() && room(now)) {
        m = std::move(out_.front());
        out_.pop_front();
      } else if (!out_.empty()) {
        next = std::min(next, roomat(now));
      }
    }
    if (m) {
      if (!link_.send(*m)) return;
      std::lock_guard lock(m_);
      wrote(*m, Clock::now());
      changed_.notify_all();
    }
    pollfd fds[2] = {{link_.fd(), POLLIN, 0}, {wakeread_, POLLIN, 0}};
    if (poll(fds, 2, m ? 0 : milliseconds(next)) < 0 && errno != EINTR) return;
    if (fds[1].revents & POLLIN)
      while (read(wakeread_, buffer, sizeof buffer) > 0) {
      }
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    const long n = link_.read(buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return;
    std::lock_guard lock(m_);
    const auto now = Clock::now();
    const auto take = [&](const Bytes& b) { receive(b, now); };
    if (!link_.lines()) {
      framer.feed(reinterpret_cast<const uint8_t*>(buffer), static_cast<size_t>(n), take);
      continue;
    }
    lines.feed(buffer, static_cast<size_t>(n), [&](const std::string& line) {
      if (const auto bytes = received(line))
        framer.feed(bytes->data(), bytes->size(), take);
      else
        trace_.add("< " + line);
    });
  }
}

// What is due now, queued, and the next moment something will be due.
Clock::time_point Station::due(Clock::time_point now) {
  if (watch_.polldue(now)) transmit(readslot(0));
  if (state_ == State::up) {
    acquisitions(now);
    refreshes(now);
    turnouts(now);
  }
  leave(now);
  Clock::time_point next = state_ == State::up ? watch_.next() : watch_.nextpoll();
  if (leaveat_) next = std::min(next, *leaveat_);
  if (acquiring_) next = std::min(next, acquiredue_);
  if (active_ || !turnouts_.empty()) next = std::min(next, turnoutdue_);
  if (!unechoed_.empty() && echoes_.value_or(false)) next = std::min(next, now + timing_.echo);
  for (const Loco& l : locos_)
    if (l.phase == Phase::held) next = std::min(next, l.refreshat);
  return std::max(next, now);
}

// One address request or NULL move at a time: a slot handed out but not yet moved is
// still free, and the station may hand it to the next request too.
void Station::acquisitions(Clock::time_point now) {
  if (acquiring_ && now < acquiredue_) return;
  if (acquiring_) {
    Loco& l = locos_[*acquiring_];
    if (++l.attempts <= tries) {
      transmit(l.phase == Phase::moving ? nullmove(l.slot) : requestslot(*acquiring_));
      acquiredue_ = now + timing_.answer;
      return;
    }
    notice("LocoNet station gave no slot to locomotive " + std::to_string(*acquiring_));
    l.phase = Phase::none;
    acquiring_.reset();
  }
  while (!acquire_.empty()) {
    const int a = acquire_.front();
    acquire_.pop_front();
    Loco& l = locos_[a];
    if (!l.registered || l.phase == Phase::held) continue;
    acquiring_ = a;
    l.phase = Phase::asking;
    l.attempts = 0;
    transmit(requestslot(a));
    acquiredue_ = now + timing_.answer;
    return;
  }
}

// Each held slot is read again and its speed sent again well before the station's
// purge timer would drop it: a read that shows it common, or another locomotive in
// it, takes it again.
void Station::refreshes(Clock::time_point now) {
  for (Loco& l : locos_) {
    if (l.phase != Phase::held || now < l.refreshat) continue;
    l.refreshat = now + timing_.refresh;
    transmit(speed(l.slot, l.spd));
    transmit(readslot(l.slot));
  }
}

// One switch output on at a time: ON, on for a while, OFF, a gap, the next.
void Station::turnouts(Clock::time_point now) {
  if (now < turnoutdue_) return;
  if (active_) {
    lastswitch_ = Turnout{active_->number, active_->closed, false};
    transmit(switchrequest(active_->number, active_->closed, false));
    active_.reset();
    turnoutdue_ = now + timing_.turnoutgap;
    return;
  }
  if (turnouts_.empty()) return;
  const Turnout t = turnouts_.front();
  turnouts_.pop_front();
  const bool again = lastswitch_ && lastswitch_->number == t.number && lastswitch_->on == t.on &&
                     lastswitch_->closed == t.closed;
  if (!again) switchtries_ = 0;
  lastswitch_ = t;
  transmit(switchrequest(t.number, t.closed, t.on));
  if (t.on) active_ = t;
  turnoutdue_ = now + (t.on ? timing_.turnouton : timing_.turnoutgap);
}

// Where the interface echoes, a message is on its way until its echo comes (or is late
// enough to be lost); where it echoes nothing, until the bus has had its time for it. No
// more than two at a time: one on the bus, the next waiting in the interface, so that a
// stop queued now goes out after those two at most, not after all the console asked.
bool Station::room(Clock::time_point now) const {
  constexpr size_t window = 2;
  if (isurgent(out_.front())) return true;
  const bool echoing = echoes_.value_or(false);
  size_t onway = 0;
  for (const Sent& s : unechoed_)
    if (echoing ? now - s.at < timing_.echowait : now < s.onbus) ++onway;
  return onway < window;
}

// The moment the oldest message on its way stops holding the next back.
Clock::time_point Station::roomat(Clock::time_point now) const {
  const bool echoing = echoes_.value_or(false);
  Clock::time_point at = now + timing_.echowait;
  for (const Sent& s : unechoed_) {
    const Clock::time_point until = echoing ? s.at + timing_.echowait : s.onbus;
    if (until > now) at = std::min(at, until);
  }
  return at;
}

// A message gone to the interface: its echo is to come. The mode message is the
// interface's own, with no echo to wait for.
void Station::wrote(const Bytes& m, Clock::time_point now) {
  trace_.add("> " + hex(m));
  if (m[0] == pr3mode) return;
  lastonbus_ = std::max(now, lastonbus_) + bustime(m);
  unechoed_.push_back({m, now, lastonbus_});
  if (unechoed_.size() > maxunechoed) unechoed_.pop_front();
  if (m == readslot(0)) ++pollsout_;
  if (m == stopall() && checking_) checkskip_ = pollsout_ - 1;
}

void Station::transmit(const Bytes& m) {
  queue(m);
  wake();
}

// The stop of all and the track off go before everything not yet sent, and a track on
// still waiting is dropped, as it would undo them. A locomotive's speed or direction
// and functions are its state: a newer one takes the place of the one still waiting,
// unless something else for its slot was queued after that one.
void Station::queue(const Bytes& m) {
  if (isurgent(m)) {
    std::erase(out_, power(true));
    const auto at = std::find_if(out_.begin(), out_.end(),
                                 [](const Bytes& b) { return !isurgent(b) && b[0] != pr3mode; });
    out_.insert(at, m);
    return;
  }
  if (m[0] == locospd || m[0] == locodirf) {
    const auto last = std::find_if(out_.rbegin(), out_.rend(),
                                   [&](const Bytes& b) { return forslot(b) == m[1]; });
    if (last != out_.rend() && (*last)[0] == m[0]) {
      *last = m;
      return;
    }
  }
  out_.push_back(m);
}

// A message from LocoNet: our own echo, or the station's or another throttle's.
void Station::receive(const Bytes& m, Clock::time_point now) {
  trace_.add("< " + hex(m));
  if (echo(m, now)) return;
  foreign(m, now);
}

// Our own message back from the interface (the oldest copy; those before it lost).
bool Station::echo(const Bytes& m, Clock::time_point now) {
  const auto it = std::find_if(unechoed_.begin(), unechoed_.end(),
                               [&](const Sent& s) { return s.message == m; });
  if (it == unechoed_.end()) return false;
  unechoed_.erase(unechoed_.begin(), it + 1);
  lastecho_ = now;
  echoes_ = true;
  if (state_ == State::opening) failure_ = "the interface echoes, but no station answers";
  return true;
}

void Station::foreign(const Bytes& m, Clock::time_point now) {
  switch (m[0]) {
    case slrddata:
      if (const auto s = loconet::slotread(m)) slotread(*s, now);
      return;
    case Opcode::longack:
      watch_.heard(now);
      if (const auto a = longackof(m)) acknowledged(*a);
      return;
    case busy:
      watch_.heard(now);
      return;
    case gpoff:
      shared_ = true;
      if (askedmode_ == 1)
        elsewhere("LocoNet: track power switched off at the station or by a handheld");
      return;
    case gpon:
      shared_ = true;
      if (askedmode_ == 0) switchedon();
      return;
    case idle:
      shared_ = true;
      if (askedmode_ == 1 && !ourstop_)
        elsewhere("LocoNet: emergency stop at the station or by a handheld");
      return;
    case locospd:
    case locodirf:
    case slotstat1: {
      // Another throttle's slot counts towards the table the station has.
      shared_ = true;
      if (islocoslot(m[1])) maxslot_ = std::max<int>(maxslot_, m[1]);
      for (int a = 1; a < locos; ++a) {
        Loco& l = locos_[a];
        if (l.phase != Phase::held || l.slot != m[1]) continue;
        if (m[0] == slotstat1) {
          // Someone released or freed the slot: take it again.
          if ((m[2] & usemask) != inuse) askslot(a);
          return;
        }
        if (m[0] == locospd) l.spd = m[2];
        if (m[0] == locodirf) l.dirf = m[2] & 0x3F;
        follow(a, l);
        return;
      }
      return;
    }
    default:
      return;
  }
}

void Station::slotread(const Slot& s, Clock::time_point now) {
  watch_.heard(now);
  if (s.number == 0) slotzero(s, now);
  if (s.number == programmerslot) {
    programmer(s);
    return;
  }
  if (!islocoslot(s.number)) return;
  maxslot_ = std::max<int>(maxslot_, s.number);
  if ((s.stat1 & usemask) == inuse && !ours(s)) shared_ = true;
  track(s.trk, now);
  locoslot(s, now);
}

// The answer to our supervision, at start the sign that a station is there. No echo
// before it: the interface echoes nothing.
void Station::slotzero(const Slot& s, Clock::time_point now) {
  if (pollsout_ > 0) --pollsout_;
  if (state_ == State::opening) {
    failure_.clear();
    goup(s.trk, now);
  }
  // With the track off the idle bit tells nothing: the next emergency asks again.
  if (checking_ && checkskip_-- <= 0) {
    checking_ = false;
    if (!(s.trk & trkpower)) return track(s.trk, now);
    const bool has = !(s.trk & trkrunning);
    if (!has && stopall_ != Has::no) {
      notice(
          "LocoNet station has no stop of all: the console's locomotives stopped and the "
          "track switched off instead");
      stopall_ = Has::no;
      holdoff();
    }
    if (stopall_ == Has::unknown) stopall_ = has ? Has::yes : Has::no;
  }
  track(s.trk, now);
}

void Station::goup(uint8_t trk, Clock::time_point now) {
  if (!echoes_) {
    echoes_ = false;
    if (!toldnoecho_)
      notice(
          "LocoNet interface echoes nothing (an Intellibox, or a PR3 in programmer mode): "
          "its messages are taken as sent");
    toldnoecho_ = true;
    unechoed_.clear();
  }
  if (everup_)
    notice("LocoNet station answers again");
  else
    notice("LocoNet station on " + target_.text + ": track power " +
           (trk & trkpower ? "on, " : "off, ") + loconetversion(trk));
  everup_ = true;
  state_ = State::up;
  watch_.opened(now);
  if (replay_ == Replay::none)
    for (int a = 1; a < locos; ++a)
      if (locos_[a].registered && locos_[a].phase == Phase::none) askslot(a);
  platform::wake();
  changed_.notify_all();
}

// The track as a slot read shows it: changes made elsewhere, once our own commands
// have had the time to show.
void Station::track(uint8_t trk, Clock::time_point now) {
  if (now - powersent_ < timing_.settle) return;
  const bool on = trk & trkpower;
  if (askedmode_ == 0 && on) switchedon();
  if (askedmode_ != 1) return;
  if (!on)
    elsewhere("LocoNet: track power switched off at the station or by a handheld");
  else if (!(trk & trkrunning) && !ourstop_)
    elsewhere("LocoNet: emergency stop at the station or by a handheld");
}

// The track went off, or every locomotive stopped, while the console runs it. Told
// once: the station is no longer as the console asked until the console asks again.
void Station::elsewhere(const char* what) {
  if (emergency_) return;
  askedmode_ = -1;
  notice(what);
  emergency_ = true;
  platform::wake();
}

// The console holds the track off (the emergency, or before HOME): switched off again.
// The track left on for a quit is not held off.
void Station::switchedon() {
  if (leaveat_) return;
  if (!toldon_)
    notice("LocoNet: track switched on elsewhere while the console holds it off: off again");
  toldon_ = true;
  powersent_ = Clock::now();
  transmit(power(false));
}

// A slot in use that the console holds, or has just moved its locomotive into.
bool Station::ours(const Slot& s) const {
  if (s.address <= 0 || s.address >= locos) return false;
  const Loco& l = locos_[s.address];
  return l.slot == s.number && (l.phase == Phase::held || l.phase == Phase::moving);
}

// A shared bus's track off held back for a quit that did not come: the console
// switched the track off for itself.
void Station::leave(Clock::time_point now) {
  if (!leaveat_ || now < *leaveat_) return;
  leaveat_.reset();
  switchpower(false);
}

void Station::switchpower(bool on) {
  toldon_ = false;
  checking_ = false;  // the track's own change would hide what the stop of all did
  powersent_ = Clock::now();
  transmit(power(on));
}

// A slot read of a locomotive slot: the answer to an address request or NULL move,
// or news of a slot held (purged, reused, driven by another throttle).
void Station::locoslot(const Slot& s, Clock::time_point now) {
  if (acquiring_) {
    Loco& l = locos_[*acquiring_];
    if (l.phase == Phase::asking && s.address == *acquiring_ && !l.registered) {
      l.phase = Phase::none;  // released meanwhile
      acquiring_.reset();
      changed_.notify_all();
      return;
    }
    if (l.phase == Phase::asking && s.address == *acquiring_) {
      if ((s.stat1 & usemask) == inuse || (s.stat1 & conup)) {
        claimed(l, *acquiring_, s, now);  // another throttle has it: shared
      } else {
        l.phase = Phase::moving;
        l.slot = s.number;
        l.attempts = 0;
        transmit(nullmove(s.number));
        acquiredue_ = now + timing_.answer;
      }
      return;
    }
    if (l.phase == Phase::moving && s.number == l.slot) {
      if (s.address == *acquiring_ && (s.stat1 & usemask) == inuse) {
        claimed(l, *acquiring_, s, now);
      } else if (s.address != *acquiring_) {
        // Another throttle took the free slot first: ask again.
        l.phase = Phase::asking;
        transmit(requestslot(*acquiring_));
        acquiredue_ = now + timing_.answer;
      }
      return;
    }
  }
  for (int a = 1; a < locos; ++a) {
    Loco& l = locos_[a];
    if (l.phase != Phase::held || l.slot != s.number) continue;
    if (s.address != a || (s.stat1 & usemask) != inuse) {
      askslot(a);  // purged, or reused by another locomotive
      return;
    }
    l.stat1 = s.stat1;
    if (s.spd == l.spd && (s.dirf & 0x3F) == l.dirf) return;
    if (now - l.drivenat < timing_.settle) return;
    l.spd = s.spd;
    l.dirf = s.dirf & 0x3F;
    follow(a, l);
    return;
  }
}

// The slot is ours: its speed steps, then what the console asked of the locomotive.
void Station::claimed(Loco& l, int address, const Slot& s, Clock::time_point now) {
  acquiring_.reset();
  if (!l.registered) {
    // Released while its NULL move was on its way.
    transmit(speed(s.number, 0));
    transmit(writestat1(s.number, static_cast<uint8_t>((s.stat1 & ~usemask) | common)));
    l.phase = Phase::none;
    l.slot = 0;
    return;
  }
  l.phase = Phase::held;
  l.slot = s.number;
  l.toldfull = false;
  l.refreshat = now + timing_.refresh;
  const uint8_t steps = isfourteen(address) ? steps14 : steps28;
  l.stat1 = static_cast<uint8_t>((s.stat1 & ~stepmask & 0x7F) | inuse | steps);
  if (l.stat1 != s.stat1) transmit(writestat1(l.slot, l.stat1));
  // Nothing asked yet: the slot as it is (a locomotive the console drove before, or
  // one a handheld drives).
  if (!l.told) {
    l.spd = s.spd;
    l.dirf = s.dirf & 0x3F;
  }
  sendstate(address);
  changed_.notify_all();
}

void Station::sendstate(int address) {
  const Loco& l = locos_[address];
  transmit(dirf(l.slot, l.dirf));
  transmit(speed(l.slot, l.spd));
}

// What another throttle made of a locomotive the console drives: to the console's
// panel, and said once until the console drives it again.
void Station::follow(int address, Loco& l) {
  const bool fourteen = isfourteen(address);
  const int code = codeof(l.spd, fourteen, l.dirf & dirlight);
  l.code = static_cast<uint8_t>(code);
  followed_.push_back({address, code, !(l.dirf & dirreverse), functionsof(l.dirf)});
  if (!l.toldtaken)
    notice("locomotive " + std::to_string(address) +
           " is driven by another throttle at the station");
  l.toldtaken = true;
  platform::wake();
}

// A locomotive waits for a slot (again): after those already waiting.
void Station::askslot(int address) {
  Loco& l = locos_[address];
  if (acquiring_ == address) return;
  l.phase = Phase::none;
  l.slot = 0;
  if (std::find(acquire_.begin(), acquire_.end(), address) == acquire_.end())
    acquire_.push_back(address);
  wake();
}

// The track off as the fallback of the stop of all: held off, as the console's own
// track off is, until the console switches it on.
void Station::holdoff() {
  askedmode_ = 0;
  powersent_ = Clock::now();
  transmit(power(false));
}

// Every slot the console holds stopped, with the station's stop of all where it has
// one, the track off where it has none.
void Station::stopslots() {
  ourstop_ = true;
  if (stopall_ != Has::no) transmit(stopall());
  for (Loco& l : locos_)
    if (l.phase == Phase::held) {
      l.spd = 1;
      transmit(speed(l.slot, 1));
    }
  if (stopall_ == Has::no) {
    holdoff();
  } else if (stopall_ == Has::unknown) {
    checking_ = true;
    transmit(readslot(0));
  }
}

void Station::acknowledged(const LongAck& a) {
  if (a.opcode == (locoadr & 0x7F) && a.code == 0 && acquiring_ &&
      locos_[*acquiring_].phase == Phase::asking) {
    Loco& l = locos_[*acquiring_];
    if (!l.toldfull)
      notice("station has room for " + std::to_string(maxslot_) + " locomotives: locomotive " +
             std::to_string(*acquiring_) + " left out");
    l.toldfull = true;
    l.phase = Phase::refused;
    acquiring_.reset();
    changed_.notify_all();
    return;
  }
  if (a.opcode == (swreq & 0x7F) && a.code == 0 && lastswitch_) {
    // The station's DCC queue is full: the request again in a moment, before the next.
    if (++switchtries_ > tries) {
      notice("LocoNet station refused switch " + std::to_string(lastswitch_->number + 1));
      lastswitch_.reset();
      return;
    }
    if (lastswitch_->on) active_.reset();
    turnouts_.push_front(*lastswitch_);
    turnoutdue_ = Clock::now() + timing_.turnoutgap;
    return;
  }
  if (a.opcode != (wrsldata & 0x7F) || !waiting_ || waiting_->answered) return;
  if (a.code == 0x00 || a.code == 0x7F) {
    if (a.code == 0x00 && !toldbusy_)
      notice("LocoNet programmer busy: a handheld may be programming");
    if (a.code == 0x7F && !toldmode_) notice("LocoNet station cannot program in this mode");
    (a.code == 0x00 ? toldbusy_ : toldmode_) = true;
    waiting_->answer = station::noacknowledge - 1;
  } else if (a.code == 0x40) {
    // Taken blind: no result follows, which a write can do without.
    if (waiting_->read) return;
    waiting_->answer = 0;
  } else {
    return;  // accepted: the result follows
  }
  waiting_->answered = true;
  changed_.notify_all();
}

// The programmer's result for the one task under way, matched by its command and CV.
void Station::programmer(const Slot& s) {
  if (!waiting_ || waiting_->answered || s.pcmd != waiting_->pcmd || s.cv != waiting_->cv) return;
  if (s.pstat == 0)
    waiting_->answer = waiting_->read ? s.value : 0;
  else if (s.pstat & (pstatnodecoder | pstatnowriteack | pstatnoreadack))
    waiting_->answer = station::noacknowledge;
  else
    waiting_->answer = station::noacknowledge - 1;
  waiting_->answered = true;
  changed_.notify_all();
}

}  // namespace loconet
