// The station backend on the console's thread: the driver calls.
#include "driver/z21/station.h"
#include "platform/waiters.h"

namespace z21 {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t failed = 0xFFFF;
constexpr uint16_t purgefirmware = 0x0143;     // LAN_X_PURGE_LOCO
constexpr uint16_t registerfirmware = 0x0125;  // LAN_X_DCC_READ/WRITE_REGISTER
constexpr int stoptries = 8;

bool isregister(uint8_t ah) { return ah == 0x32 || ah == 0x37; }
bool islocomotive(uint8_t ah) { return (ah >= 0x0A && ah <= 0x0D) || ah == 0x1F; }
bool ispaged(uint8_t ah) { return ah >= 0x38 && ah <= 0x3B; }

}  // namespace

void Station::fourteensteps(std::function<bool(int)> fourteen) {
  layout_.fourteen = std::move(fourteen);
}

void Station::call(Regs& r) {
  trace_.flush();
  const uint8_t ah = r.ah();
  ride();
  if (!islocomotive(ah)) {
    std::lock_guard lock(m_);
    flushgathered();
  }
  replayifdue(ah == 0x00 && r.al() == 1);
  if (GamePort::startsreading(r) && onpoll) onpoll();
  followreports();
  dispatch(r, ports_, trace_);
}

void Station::send(const std::vector<Bytes>& records) {
  if (records.empty()) return;
  std::lock_guard lock(m_);
  transmit(records);
}

// The regular question goes with a call of the console when it is nearly due: the
// console's thread is awake anyway, and the station thread then wakes only for the
// answer.
void Station::ride() {
  std::lock_guard lock(m_);
  const auto now = Clock::now();
  if (state_ != State::up || !questions_.ridable(now)) return;
  questions_.asked(now);
  transmit(asking(now));
}

// The stops of single locomotives that follow the emergency's stop of everything go
// together, as slow stations lose datagrams sent back to back. Under m_.
void Station::gather(const std::vector<Bytes>& records) {
  if (gathered_.empty()) wake();
  gathered_.insert(gathered_.end(), records.begin(), records.end());
}

void Station::flushgathered() {
  if (gathered_.empty()) return;
  transmit(gathered_);
  gathered_.clear();
}

// After the station lost what it knew, it is subscribed again at once; the
// locomotives and their functions go out again once the operator has ended the
// emergency (the console asks for operate with no emergency pending).
void Station::replayifdue(bool operate) {
  bool subscribe, replay;
  {
    std::lock_guard lock(m_);
    if (replay_ == Replay::waiting && operate && !emergency_) replay_ = Replay::due;
    replay = replay_ == Replay::due && state_ == State::up;
    if (replay) replay_ = Replay::none;
    subscribe = resubscribe_ && !replay;
    resubscribe_ = false;
  }
  if (subscribe) send(layout_.subscriptions());
  if (replay) send(layout_.replay());
}

// A locomotive the console drives that the station reports otherwise, well after the
// console last drove it (a report of the console's own earlier command may still be
// on its way), is driven by another throttle: followed, and told once until the
// console drives it again.
void Station::followreports() {
  std::deque<Report> reports;
  {
    std::lock_guard lock(m_);
    reports.swap(reports_);
    // A station that has forgotten the layout reports what it forgot, until the replay.
    if (replay_ != Replay::none) return;
  }
  for (const auto& [info, at] : reports) {
    const int a = info.address;
    if (!layout_.runsotherwise(info) || at - drivenat_[a] < timing_.settle) continue;
    {
      std::lock_guard lock(m_);
      shared_ = true;
    }
    const int code = layout_.follow(info);
    const int functions =
        static_cast<int>((info.functions >> 1 & 0x0F) | (info.functions & 1) << 4);
    if (onloco) onloco(a, code, info.forward, functions);
    if (toldtaken_[a]) continue;
    toldtaken_[a] = true;
    std::lock_guard lock(m_);
    notice("locomotive " + std::to_string(a) + " is driven by another throttle at the station");
  }
}

uint16_t Station::command(const Regs& r) {
  switch (r.ah()) {
    case 0x00:
      return mode(r.al());
    case 0x21:
      return accessory(r);
    case 0x3C:
      // Locomotive 0 has no meaning on the main track here.
      if (r.cl() == 0 || r.cl() > 127 || r.bx > 1023) return failed;
      send({xpomwrite(r.cl(), r.bx, r.al())});
      return 0;
    default:
      break;
  }
  // Address 0 is every locomotive: of what is sent to it, only the emergency stop
  // (code 2, at 14 steps also 3) reaches the track, as the station's stop of all.
  if (r.ah() == 0x0C && r.bl() == 0 && (r.al() & 0x1E) == 2) {
    std::lock_guard lock(m_);
    const auto now = Clock::now();
    stopping_ = ourstop_ = true;
    // A track on not yet shown is not sent again: that would end the stop.
    if (power_ == Power::on) powerconfirmed_ = true;
    repeatdue_ = now + timing_.repeat;
    flushgathered();
    transmit({xstop()});
    gatherdue_ = now + timing_.gather;
    wake();
    return 0;
  }
  if (r.bl() == 0 && (r.ah() == 0x0A || r.ah() == 0x0B || r.ah() == 0x0C)) return 0;
  const bool purge = firmware().atleast(purgefirmware);
  const auto records = layout_.command(r, purge);
  if (!records) return failed;
  if (r.ah() == 0x0C || r.ah() == 0x0D) {
    drivenat_[r.bl()] = Clock::now();
    toldtaken_[r.bl()] = false;
  }
  std::lock_guard lock(m_);
  if (r.ah() == 0x0A) ours_[r.bl()] = true;
  if (r.ah() == 0x0B || r.ah() == 0x0C || r.ah() == 0x0D) watchstop(r.bl(), *records);
  if (Clock::now() < gatherdue_)
    gather(*records);
  else
    transmit(*records);
  return 0;
}

// A locomotive stopped: its drive record (which comes first) goes again until the
// station reports it stopped, for a while; a station that reports no locomotives
// (before 1.20, more than 16 of them) gets it a few times. Under m_.
void Station::watchstop(int address, const std::vector<Bytes>& records) {
  if (records.empty() || !layout_.stopped(address)) {
    locostops_.erase(address);
    return;
  }
  if (locostops_.empty()) repeatdue_ = Clock::now() + timing_.repeat;
  locostops_[address] = {records.front(), stoptries};
  wake();
}

// Off and on are sent until the station shows them; the programming mode needs
// nothing: the first programming command enters it, and on ends it. Back in operate,
// the decoder on the programming track may be another one next time. On a shared
// station, the track off that follows the release of every locomotive but no
// emergency (the quit, or the way into service mode) is held back a moment: at quit
// it never goes, the track stays as the other clients have it.
uint16_t Station::mode(uint8_t m) {
  if (m > 2) return failed;
  std::unique_lock lock(m_);
  flushgathered();
  const bool held = leaveat_.has_value();
  leaveat_.reset();
  const bool first = !started_;
  started_ = true;
  mode_ = m;
  toldon_ = false;
  if (m == 2) {
    if (held) powered(Power::off);
    return 0;
  }
  if (m == 0) {
    emergency_ = false;  // switching off ends an emergency not yet taken
    if (shared_ && !ourstop_ && !layout_.anyregistered()) {
      leaveat_ = Clock::now() + timing_.leave;
      wake();
    } else {
      powered(Power::off);
    }
    return 0;
  }
  memo_.forget();
  stopping_ = ourstop_ = false;
  if (first) return operate(lock);
  powered(Power::on);
  return 0;
}

// At start the station is taken as it is: the track switched on where it is off, left
// on where it is on; an emergency stop, a short or the programming mode (another
// client's) are left in force as the console's emergency, until the operator's HOME.
uint16_t Station::operate(std::unique_lock<std::mutex>& lock) {
  changed_.wait_for(lock, timing_.greeting,
                    [&] { return central_.has_value() || state_ != State::up; });
  const uint8_t state = central_.value_or(statetrackoff);
  const char* why = state & stateshort         ? "a short circuit"
                    : state & stateemergency   ? "an emergency stop"
                    : state & stateprogramming ? "the programming mode"
                                               : nullptr;
  if (why) {
    power_ = Power::none;
    notice(std::string("Z21: ") + why +
           " is in force at the station: the track is left as it is until HOME");
    emergency_ = true;
    platform::wake();
  } else if (state & statetrackoff) {
    powered(Power::on);
  } else {
    power_ = Power::on;
    powerconfirmed_ = true;
  }
  return 0;
}

// The track switched off or on by the console: sent until the station shows it. Under m_.
void Station::powered(Power power) {
  power_ = power;
  powerconfirmed_ = false;
  powersent_ = Clock::now();
  repeatdue_ = powersent_ + timing_.repeat;
  transmit({power == Power::off ? xpoweroff() : xpoweron()});
  wake();
}

// The output as a port of the station: FAdr 4 x address + output / 2, counted from
// decoder 0, or from decoder 1 where the station is set to address by RCN-213. Its
// deactivate follows from the reader.
uint16_t Station::accessory(const Regs& r) {
  if (r.bx > 511 || r.cl() > 7 || r.al() > 1) return failed;
  std::lock_guard lock(m_);
  const int fadr = 4 * r.bx + (r.cl() >> 1) - (rcn213_ ? 4 : 0);
  if (fadr < 0) return failed;
  turnouts_.push_back({static_cast<uint16_t>(fadr), (r.cl() & 1) != 0, r.al() == 1});
  wake();
  return 0;
}

void Station::sayonce(bool& said, const std::string& text) {
  if (said) return;
  said = true;
  std::lock_guard lock(m_);
  notice(text);
}

// Direct mode always; register mode with the station's own commands from 1.25, and in
// direct mode on the CV behind the register before; paged mode in direct mode. A
// verify of the CV whose value the station has just reported is answered from it:
// each wrong guess would make the station read the whole byte again.
uint16_t Station::program(const Regs& r) {
  const uint8_t ah = r.ah();
  const Firmware fw = firmware();
  if (isregister(ah) && fw.atleast(registerfirmware)) return programregister(r);
  if (isregister(ah))
    sayonce(toldregister_, "Z21 firmware " + fw.text() +
                               " has no register mode: done in direct mode on the same CV");
  if (ispaged(ah))
    sayonce(toldpaged_, "Z21 stations have no paged mode: done in direct mode on the same CV");
  const auto p = station::cvcall(r);
  if (!p) return failed;
  return station::directcall(
      *p,
      {.memo = memo_, .m = m_, .page = page_, .ready = {}, .ask = [&](const station::CvCall& c) {
         return askdirect(c);
       }});
}

// Register mode with the station's own commands.
uint16_t Station::programregister(const Regs& r) {
  return station::registercall(r, memo_, m_, [&](bool write, int reg, int value) {
    return write ? ask(xregisterwrite(reg + 1, static_cast<uint8_t>(value)), true, 0)
                 : ask(xregisterread(reg + 1), true, 0);
  });
}

// The station has no verify: a verify is a read, compared by the caller.
std::optional<long> Station::askdirect(const station::CvCall& c) {
  const int cvadr = c.cv - 1;
  const Bytes record = c.kind == station::CvCall::Kind::write
                           ? xcvwrite(cvadr, static_cast<uint8_t>(c.value))
                           : xcvread(cvadr);
  return ask(record, false, cvadr);
}

// Sends a programming command and waits for its answer.
std::optional<long> Station::ask(const Bytes& record, bool reg, int cvadr) {
  std::unique_lock lock(m_);
  if (state_ != State::up) return std::nullopt;
  waiting_ = Waiting{record, reg, cvadr, std::nullopt};
  transmit({record});
  changed_.wait_for(lock, timing_.programming, [&] { return waiting_->answered || stop_; });
  if (!waiting_->answered) stale_ = Clock::now();
  const std::optional<long> answer = waiting_->answer;
  waiting_.reset();
  return answer;
}

}  // namespace z21
