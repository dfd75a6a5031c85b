/*
 * Answers driver calls from memory. call() dispatches on AH and leaves the outcome in AX; onpoll
 * runs first for readings and programming calls, so a change made there already counts for the
 * same call. Locomotive and accessory calls only record state, which the accessors show.
 * Programming calls go through program() and locate() to a single byte of the decoder, and a code
 * without a case is offered to the game port before it fails.
 */
#include "driver/sim/simstation.h"

namespace {
constexpr uint16_t done = 0x0000;
constexpr uint16_t failed = 0xFFFF;

uint16_t result(bool ok) { return ok ? done : failed; }
}  // namespace

void SimStation::call(Regs& r) {
  const uint8_t ah = r.ah();
  const bool programming = ah >= 0x32 && ah <= 0x3B;
  // The range takes in 34h, which has no case below: it polls too, then goes to the game port.
  if ((GamePort::startsreading(r) || programming) && onpoll) onpoll();
  switch (ah) {
    case 0x00:
      r.ax = result(power(r));
      break;
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x1F:
      r.ax = result(locomotive(r));
      break;
    case 0x21:
      r.ax = result(setaccessory(r));
      break;
    case 0x32:
    case 0x33:
    case 0x35:
    case 0x36:
    case 0x37:
    case 0x38:
    case 0x39:
    case 0x3A:
    case 0x3B:
      program(r);
      break;
    case 0x3C:
      r.ax = done;
      break;  // main-track write: no decoder of ours stands there
    case 0xC9:
      // Reading the report does not clear it; only power mode 0 does.
      r.ax = emergency_ ? 0 : 1;
      break;
    default:
      if (!ports_.answer(r)) r.ax = failed;
  }
}

// An output never set reads as off, as does an id outside 0-7.
bool SimStation::accessory(int adr, int id) const {
  const auto it = outputs_.find(static_cast<uint16_t>(adr));
  return it != outputs_.end() && id >= 0 && id < 8 && (it->second >> id & 1);
}

// Switching the track off ends an emergency.
bool SimStation::power(const Regs& r) {
  if (r.al() > 2) return false;
  mode_ = r.al();
  if (mode_ == 0) emergency_ = false;
  return true;
}

bool SimStation::locomotive(const Regs& r) {
  if (r.bl() >= locos) return false;
  Loco& l = locos_[r.bl()];
  switch (r.ah()) {
    case 0x0A:
      l.active = true;
      l.speedmode = r.al();
      return true;
    case 0x0B:
      l.active = false;
      return true;
    case 0x0C:
      l.speed = r.al();
      return true;
    case 0x0D:
      l.dir = r.al();
      return true;
    default:
      // Only 1Fh gets here, since call() passes on just these five codes; CL 0-4 picks the
      // function.
      if (r.cl() >= l.functions.size()) return false;
      l.functions[r.cl()] = r.al();
      return true;
  }
}

bool SimStation::setaccessory(const Regs& r) {
  if (r.cl() >= 8) return false;
  uint8_t& bits = outputs_[r.bx];
  const uint8_t bit = static_cast<uint8_t>(1u << r.cl());
  // The other outputs of the address keep their state: CL = 3 touches only bit 08h.
  bits = r.al() ? bits | bit : bits & ~bit;
  return true;
}

// The decoder's byte that a programming call addresses, by the call's mode.
uint8_t* SimStation::locate(const Regs& r) {
  switch (r.ah()) {
    case 0x32:
      return decoder_.reg(r.bl());
    case 0x37:
      return decoder_.reg(r.bx);
    case 0x33:
    case 0x35:
    case 0x36:
      return decoder_.direct(r.bx);
    default:
      return decoder_.paged(r.bx);
  }
}

void SimStation::program(Regs& r) {
  const bool powered = mode_ == 2;
  // A null pointer stands for every reason the decoder cannot be reached, so the cases below need
  // only one test; verifies alone also look at powered.
  uint8_t* at = powered && decoderpresent_ ? locate(r) : nullptr;
  switch (r.ah()) {
    case 0x32:
    case 0x33:
    case 0x39:
      if (at) *at = r.al();
      r.ax = result(at != nullptr);
      break;
    case 0x35:
    case 0x37:
    case 0x3A:  // no decoder, no acknowledgement: that is no match, not a failure
      r.ax = !powered ? failed : at && *at == r.al() ? 1 : 0;
      break;
    default:
      // The scans 36h, 38h and 3Bh: a found value is one byte, so it cannot be mistaken for FFFFh.
      r.ax = at ? *at : failed;
  }
}
