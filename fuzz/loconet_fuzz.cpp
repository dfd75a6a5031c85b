// LocoNet, two ways. The input as a bus's byte stream: messages made of it, each with
// its checksum, between collisions (a message cut short by the next opcode), wrong
// checksums and stray bytes after a whole message, cut into pieces of any size: the framer gives
// exactly the whole messages, and each RECEIVE line of an LbServer gives its message back. And the
// input as a session: the backend on a pty to the fake interface and station, while the
// console activates, drives and releases locomotives and a handheld drives, races for
// a slot, collides and garbles. Checked on what the station's slots hold, against what
// the console last asked: each locomotive in use in a slot of its own, its speed,
// direction and functions; a released one common and stopped (or never given one); the handheld's
// own locomotive never touched.
#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driver/loconet/protocol.h"
#include "driver/loconet/station.h"
#include "driver/loconetfake.h"
#include "driver/speedsteps.h"
#include "harness.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using loconet::Bytes;

// ---- the stream

// A message of the input's bytes: its opcode from the first, the length the opcode
// says (a variable one 2-15 long), the checksum made here.
Bytes messagefrom(const uint8_t*& data, const uint8_t* end) {
  const uint8_t opcode = static_cast<uint8_t>(*data++ | 0x80);
  size_t length = (opcode & 0x60) == 0x00   ? 2
                  : (opcode & 0x60) == 0x20 ? 4
                  : (opcode & 0x60) == 0x40 ? 6
                                            : 0;
  Bytes m{opcode};
  if (length == 0) {
    length = data < end ? *data++ % 13 + 3 : 3;
    m.push_back(static_cast<uint8_t>(length));
  }
  while (m.size() + 1 < length) m.push_back(data < end ? *data++ & 0x7F : 0);
  uint8_t x = 0;
  for (uint8_t b : m) x ^= b;
  m.push_back(static_cast<uint8_t>(~x & 0x7F));
  return m;
}

void checkstream(const uint8_t* data, size_t size) {
  if (size < 2) return;
  const size_t piece = data[0] % 16 + 1;
  const uint8_t* at = data + 1;
  const uint8_t* end = data + size;
  Bytes stream;
  std::vector<Bytes> whole;
  bool cut = false;  // the last one was cut short: a stray byte would run on in it
  while (at < end) {
    const uint8_t kind = *at++;
    if (at >= end) break;
    Bytes m = messagefrom(at, end);
    switch (kind % 4) {
      case 0:  // cut short by a collision: the next opcode drops it
        m.resize(std::max<size_t>(1, m.size() - 1 - kind / 4 % (m.size() - 1)));
        stream.insert(stream.end(), m.begin(), m.end());
        cut = true;
        break;
      case 1:  // a wrong checksum
        m.back() ^= static_cast<uint8_t>(kind / 4 % 127 + 1);
        stream.insert(stream.end(), m.begin(), m.end());
        cut = false;
        break;
      case 2:  // a stray byte, then the message
        if (!cut) stream.push_back(kind & 0x7F);
        [[fallthrough]];
      default:
        stream.insert(stream.end(), m.begin(), m.end());
        whole.push_back(m);
        cut = false;
    }
  }
  // A cut one at the very end has no next opcode: it is still under way, not given.
  loconet::Framer framer;
  std::vector<Bytes> got;
  for (size_t i = 0; i < stream.size(); i += piece)
    framer.feed(stream.data() + i, std::min(piece, stream.size() - i),
                [&](const Bytes& m) { got.push_back(m); });
  FUZZ_CHECK(got == whole);
  for (const Bytes& m : whole) FUZZ_CHECK(loconet::received("RECEIVE " + loconet::hex(m)) == m);
}

// ---- the session

constexpr int LOCOS = 6;  // addresses 1-6; the handheld's own is 99

loconet::Timing quick() {
  loconet::Timing t;
  t.boot = 3s;
  t.poll = 100ms;
  t.silence = 2s;
  t.echo = 2s;
  t.settle = 100ms;
  t.answer = 200ms;
  return t;
}

struct Asked {
  bool registered = false;
  uint8_t code = 0;
  bool forward = false;
  int functions = 0;  // F1-F4 bits 0-3, the light bit 4
  bool released = false;
  bool handheld = false;  // a handheld set its speed since the console did
};

class Session {
 public:
  explicit Session(uint8_t slots) : fake_(personality(slots)) {
    station_ = std::make_unique<loconet::Station>(fake_.target(), ports_, quick());
    FUZZ_CHECK(station_->start());
    call(0x00, 0);
    call(0x00, 1);
  }

  void step(uint8_t a, uint8_t b, uint8_t c) {
    const int address = b % LOCOS + 1;
    Asked& l = asked_[size_t(address)];
    switch (a % 8) {
      case 0:  // as the console activates: the direction follows
        call(0x0A, 2, address);
        call(0x0D, l.forward ? 0xFF : 0, address);
        l.registered = true;
        l.released = false;
        break;
      case 1:
        l.code = static_cast<uint8_t>(c % 32 < 4 ? 0 : c % 32);  // stops and steps
        call(0x0C, l.code, address);
        l.handheld = false;
        break;
      case 2:
        l.forward = c % 2;
        call(0x0D, l.forward ? 0xFF : 0, address);
        break;
      case 3:
        l.functions = (c % 2) ? l.functions | 1 << (b % 5) : l.functions & ~(1 << (b % 5));
        call(0x1F, c % 2, address, b % 5);
        break;
      case 4:
        call(0x0B, 0, address);
        // The release stops it; its direction and functions stay in the slot.
        if (l.registered) l.released = true;
        l.registered = l.handheld = false;
        l.code = 0;
        break;
      case 5:
        fake_.handheldspeed(address, c & 0x7F);
        l.handheld = true;
        break;
      case 6:
        fake_.handheldrace(99);
        break;
      default:
        if (c % 2)
          fake_.collide();
        else
          fake_.badchecksum();
        break;
    }
  }

  // Once the bus is quiet, every slot as the console asked it.
  void check() {
    bool held = false;
    for (const auto until = Clock::now() + 5s; Clock::now() < until && !held;) {
      call(0xC9, 0);
      held = matches();
      if (!held) std::this_thread::sleep_for(20ms);
    }
    FUZZ_CHECK(held);
    if (const auto theirs = fake_.slotof(99)) FUZZ_CHECK(theirs->spd == 0 && theirs->dirf == 0);
  }

 private:
  static FakeLocoNet::Personality personality(uint8_t slots) {
    FakeLocoNet::Personality p;
    p.slots = slots % 2 ? 20 : 120;
    p.byte_time = 100us;
    p.backoff = 500us;
    return p;
  }

  bool matches() const {
    for (int a = 1; a <= LOCOS; ++a) {
      const Asked& l = asked_[size_t(a)];
      const auto s = fake_.slotof(a);
      // Released before its slot came, it may have none.
      if (l.released && !l.handheld && s && ((s->stat1 & 0x30) != 0x10 || s->spd != 0))
        return false;
      if (!l.registered) continue;
      if (!s || (s->stat1 & 0x30) != 0x30) return false;
      const uint8_t spd = loconet::spdof(station::speedvalue(l.code, false));
      const int dirf = (l.forward ? 0 : 0x20) | l.functions;
      if ((!l.handheld && s->spd != spd) || s->dirf != dirf) return false;
    }
    return true;
  }

  void call(uint8_t ah, uint8_t al, int bl = 0, uint8_t cl = 0) {
    Regs r;
    r.setah(ah);
    r.setal(al);
    r.setbl(static_cast<uint8_t>(bl));
    r.setcl(cl);
    station_->call(r);
  }

  FakeLocoNet fake_;
  GamePort ports_;
  std::unique_ptr<loconet::Station> station_;
  std::array<Asked, LOCOS + 1> asked_{};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  checkstream(data, size);
  if (size == 0) return 0;
  fuzz::Console console;  // the console's clock, which the backend's trace reads
  Session session(data[0]);
  for (size_t i = 1; i + 2 < size && i < 1 + 3 * 24; i += 3)
    session.step(data[i], data[i + 1], data[i + 2]);
  session.check();
  return 0;
}
