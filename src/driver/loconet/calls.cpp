// The station backend on the console's thread: the driver calls.
#include <algorithm>

#include "driver/loconet/station.h"
#include "driver/programming.h"
#include "driver/speedsteps.h"

namespace loconet {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t failed = 0xFFFF;

bool isregister(uint8_t ah) { return ah == 0x32 || ah == 0x37; }
bool ispaged(uint8_t ah) { return ah >= 0x38 && ah <= 0x3B; }

}  // namespace

void Station::fourteensteps(std::function<bool(int)> fourteen) { fourteen_ = std::move(fourteen); }

void Station::call(Regs& r) {
  trace_.flush();
  takefollowed();
  const uint8_t ah = r.ah();
  replayifdue(ah == 0x00 && r.al() == 1);
  if (GamePort::startsreading(r) && onpoll) onpoll();
  dispatch(r, ports_, trace_);
}

// What other throttles made of the console's locomotives, to the console's panel.
void Station::takefollowed() {
  std::deque<Followed> changes;
  {
    std::lock_guard lock(m_);
    changes.swap(followed_);
  }
  if (onloco)
    for (const Followed& f : changes) onloco(f.address, f.code, f.forward, f.functions);
}

// After the station was lost, every locomotive gets its slot again once the operator
// has ended the emergency (the console asks for operate with no emergency pending).
void Station::replayifdue(bool operate) {
  std::lock_guard lock(m_);
  if (replay_ == Replay::waiting && operate && !emergency_) replay_ = Replay::due;
  if (replay_ != Replay::due || state_ != State::up) return;
  replay_ = Replay::none;
  for (int a = 1; a < locos; ++a)
    if (locos_[a].registered && locos_[a].phase != Phase::held) askslot(a);
}

uint16_t Station::command(const Regs& r) {
  switch (r.ah()) {
    case 0x00:
      return mode(r.al());
    case 0x21:
      return accessory(r);
    case 0x3C: {
      // Locomotive 0 would be every decoder on the main track.
      if (r.cl() == 0 || r.cl() > 127 || r.bx > 1023) return failed;
      std::lock_guard lock(m_);
      transmit(programtask(opswrite, r.bx + 1, r.al(), r.cl()));
      return 0;
    }
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x1F:
      return locomotive(r);
    default:
      return failed;
  }
}

// Off and on; service mode needs nothing: the station programs on its own track. Back
// in operate, the decoder on the programming track may be another one next time. On a
// bus where other throttles were seen at work, the track off after every locomotive was
// released with no emergency (the quit) is held back a moment: the program ends meanwhile
// and leaves the handhelds' trains running; off it goes if the console goes on instead.
uint16_t Station::mode(uint8_t m) {
  if (m > 2) return failed;
  std::lock_guard lock(m_);
  const bool held = leaveat_.has_value();
  leaveat_.reset();
  askedmode_ = m;
  if (m == 0) emergency_ = false;  // switching off ends an emergency not yet taken
  if (m == 2) {
    if (held) switchpower(false);
    return 0;
  }
  if (m == 1) {
    memo_.forget();
    ourstop_ = false;
  }
  const bool anyregistered =
      std::any_of(locos_.begin(), locos_.end(), [](const Loco& l) { return l.registered; });
  if (m == 0 && shared_ && !ourstop_ && !anyregistered) {
    leaveat_ = Clock::now() + timing_.leave;
    wake();
    return 0;
  }
  switchpower(m == 1);
  return 0;
}

uint16_t Station::emergency() {
  std::lock_guard lock(m_);
  stopslots();
  return 0;
}

uint16_t Station::locomotive(const Regs& r) {
  const int a = r.bl();
  if (a >= locos) return failed;
  // Address 0 is every locomotive: of what is sent to it, only the emergency stop
  // (code 2, at 14 steps also 3) reaches the track, as the station's stop of all.
  if (a == 0) return r.ah() == 0x0C && (r.al() & 0x1E) == 2 ? emergency() : 0;
  if (r.ah() == 0x0B) return release(a);
  std::lock_guard lock(m_);
  Loco& l = locos_[a];
  switch (r.ah()) {
    case 0x0A:
      l.registered = true;
      if (l.phase == Phase::none || l.phase == Phase::refused) askslot(a);
      return 0;
    case 0x0C: {
      if (r.al() > 31) return failed;
      l.code = r.al();
      l.spd = spdof(station::speedvalue(l.code, isfourteen(a)));
      if (isfourteen(a))
        l.dirf = static_cast<uint8_t>((l.dirf & ~dirlight) | (l.code & 1 ? dirlight : 0));
      break;
    }
    case 0x0D:
      l.dirf = static_cast<uint8_t>((l.dirf & ~dirreverse) | (r.al() ? 0 : dirreverse));
      break;
    case 0x1F: {
      if (r.cl() > 4) return failed;
      const uint8_t bit = r.cl() == 4 ? dirlight : static_cast<uint8_t>(1u << r.cl());
      l.dirf = static_cast<uint8_t>(r.al() ? l.dirf | bit : l.dirf & ~bit);
      break;
    }
    default:
      return failed;
  }
  l.told = true;
  l.drivenat = Clock::now();
  l.toldtaken = false;
  if (l.phase == Phase::refused) return failed;
  if (l.phase != Phase::held) return 0;
  if (r.ah() == 0x0C) transmit(speed(l.slot, l.spd));
  if (r.ah() != 0x0C || isfourteen(a)) transmit(dirf(l.slot, l.dirf));
  return 0;
}

// The slot returns to the station as common: it refreshes a common slot, so the
// locomotive is stopped first. One whose NULL move may be on its way is released
// once its slot comes. A locomotive left out of a full table may fit now.
uint16_t Station::release(int address) {
  std::lock_guard lock(m_);
  Loco& l = locos_[address];
  const bool held = l.phase == Phase::held;
  if (held) {
    transmit(speed(l.slot, 0));
    transmit(writestat1(l.slot, static_cast<uint8_t>((l.stat1 & ~usemask) | common)));
  }
  std::erase(acquire_, address);
  const Loco was = l;
  // Its direction and functions stay in the slot, as the console keeps them.
  l = Loco{.dirf = l.dirf};
  if (acquiring_ == address) {
    l.phase = was.phase;
    l.slot = was.slot;
  }
  if (!held) return 0;
  for (int a = 1; a < locos; ++a)
    if (locos_[a].registered && locos_[a].phase == Phase::refused) askslot(a);
  return 0;
}

// Switch n (from 1) of the console is output ((n - 1) mod 4) x 2 + (1 or 0) of
// accessory address (n - 1) / 4 + 1, and LocoNet's switch n: "+" closed. Its OFF
// follows from the link thread.
uint16_t Station::accessory(const Regs& r) {
  if (r.bx == 0 || r.bx > 512 || r.cl() > 7 || r.al() > 1) return failed;
  std::lock_guard lock(m_);
  const int number = (r.bx - 1) * 4 + (r.cl() >> 1);
  turnouts_.push_back({number, (r.cl() & 1) != 0, r.al() == 1});
  wake();
  return 0;
}

// Direct and paged mode with the station's own commands; a verify of the CV whose
// value the station has just reported is answered from it, since each wrong guess
// would make the station read the whole byte again.
uint16_t Station::program(const Regs& r) {
  if (isregister(r.ah())) return programregister(r);
  const auto p = station::cvcall(r);
  if (!p) return failed;
  const bool paged = ispaged(r.ah());
  return station::directcall(*p, {.memo = memo_,
                                  .m = m_,
                                  .page = page_,
                                  .ready = [&] { return state_ == State::up; },
                                  .ask =
                                      [&](const station::CvCall& c) {
                                        const bool write = c.kind == station::CvCall::Kind::write;
                                        const uint8_t pcmd =
                                            paged ? (write ? pagedwrite : pagedread)
                                                  : (write ? directwrite : directread);
                                        return ask(pcmd, c.cv, write ? c.value : 0);
                                      }});
}

// Register mode with the station's own commands, registers 1-8 for the console's 0-7.
uint16_t Station::programregister(const Regs& r) {
  return station::registercall(r, memo_, m_, [&](bool write, int reg, int value) {
    return ask(write ? registerwrite : registerread, reg + 1, write ? value : 0);
  });
}

// Sends a programmer task and waits for its answer: one at a time, as the station's
// programmer takes them.
std::optional<long> Station::ask(uint8_t pcmd, int cv, int value) {
  std::unique_lock lock(m_);
  if (state_ != State::up) return std::nullopt;
  const bool read = !(pcmd & 0x40);
  waiting_ = Waiting{pcmd, cv, read, std::nullopt};
  transmit(programtask(pcmd, cv, value));
  changed_.wait_for(lock, timing_.programming, [&] { return waiting_->answered || stop_; });
  const std::optional<long> answer = waiting_->answer;
  waiting_.reset();
  return answer;
}

}  // namespace loconet
