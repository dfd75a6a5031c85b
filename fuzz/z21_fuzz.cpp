// Z21, two ways. The input as datagrams from a station: split into the records their
// DataLen fields frame, each taken apart as an independent reading of the byte
// layouts says (the XOR byte of X-Bus records, LOCO_INFO's address, step mode, busy
// bit, speed, direction and F0-F31, the CV results, the system state); and as the
// console's calls, whose records are checked byte by byte and packed into datagrams
// that split back into them. And the input as a session: the station backend on
// loopback UDP to the scripted station of the tests, of the firmware and personality
// the input chooses, losing the datagrams it chooses, while the console drives
// locomotives, switches functions, reads CVs and a short or another client strikes.
// Checked on what the station keeps: every locomotive as the console last drove it,
// every CV read as the decoder holds it, an emergency after a short and another
// client's track off.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "driver/z21/protocol.h"
#include "driver/z21/station.h"
#include "driver/z21fake.h"
#include "harness.h"

namespace {

using namespace std::chrono_literals;
using Bytes = z21::Bytes;
using Kind = z21::Event::Kind;

// ---- the records, read independently

unsigned le16(const uint8_t* p) { return p[0] | p[1] << 8; }

// The records a datagram frames: each starts with its whole length, at least 4.
std::vector<Bytes> framed(const uint8_t* data, size_t size) {
  std::vector<Bytes> records;
  for (size_t at = 0; at + 4 <= size;) {
    const size_t length = le16(data + at);
    if (length < 4 || at + length > size) break;
    records.emplace_back(data + at, data + at + length);
    at += length;
  }
  return records;
}

bool xorchecks(const Bytes& r) {
  if (r.size() < 6) return false;
  uint8_t x = 0;
  for (size_t i = 4; i < r.size(); ++i) x ^= r[i];
  return x == 0;  // the XOR byte makes the whole X-Bus part XOR to 0
}

// A drive byte as the step it carries, by the tables of the protocol.
int stepof(uint8_t byte, int steps) {
  if (steps == 28) {
    static constexpr int table[32] = {0,  -1, 1,  3,  5,  7,  9,  11, 13, 15, 17,
                                      19, 21, 23, 25, 27, 0,  -1, 2,  4,  6,  8,
                                      10, 12, 14, 16, 18, 20, 22, 24, 26, 28};
    return table[byte & 0x1F];
  }
  const int v = steps == 14 ? byte & 0x0F : byte & 0x7F;
  return v == 0 ? 0 : v == 1 ? -1 : v - 1;
}

void checklocoinfo(const Bytes& r, const z21::LocoInfo& l) {
  FUZZ_CHECK(l.address == ((r[5] & 0x3F) << 8 | r[6]));
  const int kkk = r[7] & 0x07;
  const int steps = kkk == 0 ? 14 : kkk == 4 ? 128 : 28;
  FUZZ_CHECK(l.steps == steps);
  FUZZ_CHECK(l.busy == ((r[7] & 0x08) != 0));
  FUZZ_CHECK(l.forward == ((r[8] & 0x80) != 0));
  FUZZ_CHECK(l.speed == stepof(r[8], steps));
  uint32_t f = (r[9] & 0x10) ? 1u : 0u;
  for (int n = 1; n <= 4; ++n)
    if (r[9] & (1 << (n - 1))) f |= 1u << n;
  const size_t carried = r.size() - 1;  // the XOR byte is no function
  for (int n = 5; n <= 31; ++n) {
    const size_t at = 10 + size_t(n - 5) / 8;
    if (at < carried && (r[at] >> ((n - 5) % 8) & 1)) f |= 1u << n;
  }
  FUZZ_CHECK(l.functions == f);
}

// One record from the station against the independent reading.
void checkrecord(const Bytes& r) {
  const z21::Event e = z21::parse(r);
  const unsigned header = le16(r.data() + 2);
  if (header != 0x40) {
    const size_t n = r.size();
    if (header == 0x10 && n == 8) FUZZ_CHECK(e.kind == Kind::serial);
    if (header == 0x51 && n == 8) {
      FUZZ_CHECK(e.kind == Kind::flags);
      FUZZ_CHECK(e.value == (le16(&r[4]) | le16(&r[6]) << 16));
    }
    if (header == 0x84 && n == 20) {
      FUZZ_CHECK(e.kind == Kind::state);
      FUZZ_CHECK(e.state.central == r[16] && e.state.centralex == r[17]);
      FUZZ_CHECK(e.state.maincurrent == static_cast<int16_t>(le16(&r[4])));
    }
    if (header == 0x84 && n != 20) FUZZ_CHECK(e.kind == Kind::other);
    return;
  }
  if (!xorchecks(r)) {
    FUZZ_CHECK(e.kind == Kind::other);  // a bad XOR byte is no record
    return;
  }
  const size_t n = r.size() - 5;  // the X-header and its data
  const uint8_t h = r[4];
  if (h == 0xEF && n >= 9) {
    FUZZ_CHECK(e.kind == Kind::loco);
    checklocoinfo(r, e.loco);
  } else if (h == 0x61 && n == 2) {
    const uint8_t b = r[5];
    const Kind want = b == 0x00   ? Kind::poweroff
                      : b == 0x01 ? Kind::poweron
                      : b == 0x02 ? Kind::programming
                      : b == 0x08 ? Kind::shortcircuit
                      : b == 0x12 ? Kind::cvshort
                      : b == 0x13 ? Kind::cvnack
                      : b == 0x82 ? Kind::unknown
                                  : Kind::other;
    FUZZ_CHECK(e.kind == want);
  } else if (h == 0x64 && n == 5 && r[5] == 0x14) {
    FUZZ_CHECK(e.kind == Kind::cvresult);
    FUZZ_CHECK(e.cv == (r[6] << 8 | r[7]) && e.value == r[8]);
  } else if (h == 0x81 && n == 2) {
    FUZZ_CHECK(e.kind == (r[5] == 0 ? Kind::stopped : Kind::other));
  }
}

void checkdatagram(const uint8_t* data, size_t size) {
  const std::vector<Bytes> records = framed(data, size);
  FUZZ_CHECK(z21::split(data, size) == records);
  for (const Bytes& r : records) checkrecord(r);
}

// ---- the console's records

// A record of the console: its length, the X-Bus header, the bytes, the XOR byte.
void checkx(const Bytes& r, std::initializer_list<uint8_t> x) {
  FUZZ_CHECK(r.size() == x.size() + 5 && le16(r.data()) == r.size() && le16(&r[2]) == 0x40);
  FUZZ_CHECK(std::equal(x.begin(), x.end(), r.begin() + 4));
  FUZZ_CHECK(xorchecks(r));
}

uint8_t addressmsb(int a) { return static_cast<uint8_t>((a >> 8 & 0x3F) | (a >= 128 ? 0xC0 : 0)); }

// The 28-step drive byte: the DCC value n + 3 with its lowest bit moved to bit 4.
uint8_t drive28(int code) {
  if (code < 4) return code >> 1 & 1;
  return static_cast<uint8_t>((code >> 1) | (code & 1) << 4);
}

// Records for the console's calls made of three input bytes; packed, they split back.
void checkcalls(const uint8_t* data, size_t size) {
  std::vector<Bytes> records;
  for (size_t i = 0; i + 3 <= size; i += 3) {
    const int a = (data[i] << 8 | data[i + 1]) % 10240;
    const uint8_t v = data[i + 2];
    const int code = v & 0x1F;
    const bool forward = v & 0x80;
    const uint8_t msb = addressmsb(a), lsb = static_cast<uint8_t>(a);
    switch (data[i] % 6) {
      case 0: {
        const bool fourteen = v & 0x40;
        const uint8_t byte = z21::drivebyte(static_cast<uint8_t>(code), fourteen, forward);
        const uint8_t speed = fourteen ? (code >> 1 & 0x0F) : drive28(code);
        FUZZ_CHECK(byte == (speed | (forward ? 0x80 : 0)));
        const int step = fourteen ? (code < 2 ? 0 : code < 4 ? -1 : code / 2 - 1)
                                  : (code < 2 ? 0 : code < 4 ? -1 : code - 3);
        FUZZ_CHECK(z21::drivestep(byte, fourteen ? 14 : 28) == step);
        records.push_back(z21::xdrive(a, fourteen, byte));
        checkx(records.back(), {0xE4, static_cast<uint8_t>(fourteen ? 0x10 : 0x12), msb, lsb, byte});
        FUZZ_CHECK(z21::runs(records.back()) == (step > 0 ? a : 0));
        break;
      }
      case 1:
        records.push_back(z21::xfunction(a, v % 32, v & 0x80));
        checkx(records.back(), {0xE4, 0xF8, msb, lsb, static_cast<uint8_t>((v & 0x80 ? 0x40 : 0) | v % 32)});
        break;
      case 2:
        records.push_back(z21::xturnout(static_cast<uint16_t>(a), v & 1, v & 2));
        checkx(records.back(), {0x53, static_cast<uint8_t>(a >> 8), lsb,
                                static_cast<uint8_t>(0x80 | (v & 2 ? 0x08 : 0) | (v & 1))});
        break;
      case 3:
        records.push_back(z21::xcvread(a % 1024));
        checkx(records.back(), {0x23, 0x11, static_cast<uint8_t>(a % 1024 >> 8),
                                static_cast<uint8_t>(a % 1024)});
        break;
      case 4:
        records.push_back(z21::xcvwrite(a % 1024, v));
        checkx(records.back(), {0x24, 0x12, static_cast<uint8_t>(a % 1024 >> 8),
                                static_cast<uint8_t>(a % 1024), v});
        break;
      default:
        records.push_back(z21::xpomwrite(a, a % 1024, v));
        checkx(records.back(), {0xE6, 0x30, msb, lsb, static_cast<uint8_t>(0xEC | (a % 1024 >> 8)),
                                static_cast<uint8_t>(a % 1024), v});
        break;
    }
  }
  // Many calls: the records packed, as few datagrams as the greedy fill gives.
  std::vector<Bytes> many;
  for (int copies = 0; copies < 1 + (size > 0 ? data[0] % 8 : 0); ++copies)
    many.insert(many.end(), records.begin(), records.end());
  const std::vector<Bytes> datagrams = z21::pack(many);
  std::vector<Bytes> back;
  for (size_t d = 0; d < datagrams.size(); ++d) {
    FUZZ_CHECK(!datagrams[d].empty() && datagrams[d].size() <= 1472);
    const auto in = framed(datagrams[d].data(), datagrams[d].size());
    size_t sum = 0;
    for (const Bytes& r : in) sum += r.size();
    FUZZ_CHECK(sum == datagrams[d].size());
    if (d + 1 < datagrams.size())
      FUZZ_CHECK(datagrams[d].size() + le16(datagrams[d + 1].data()) > 1472);
    back.insert(back.end(), in.begin(), in.end());
  }
  FUZZ_CHECK(back == many);
}

// ---- the session

z21::Timing quick() {
  z21::Timing t;
  t.boot = 2s;
  t.questions = {.period = 100ms, .early = 20ms, .late = 10ms, .answer = 40ms, .tries = 10};
  t.retry = 50ms;
  t.programming = 500ms;
  t.repeat = 20ms;
  t.settle = 100ms;
  t.turnouton = 5ms;
  t.turnoutgap = 5ms;
  t.drain = 10ms;
  t.greeting = 100ms;
  t.leave = 50ms;
  t.gather = 5ms;
  t.memo = 0ms;
  return t;
}

bool within(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

constexpr uint16_t firmwares[] = {0x0120, 0x0124, 0x0125, 0x0142, 0x0143};

// What the console last told each of its locomotives.
struct Loco {
  bool active = false, released = false;
  bool driven = false;  // a speed or direction sent: the station's own until then
  int code = 0;
  bool forward = false;
  std::array<bool, 5> functions{};  // F1-F4, FL
};

class Session {
 public:
  explicit Session(uint8_t choice) {
    FakeZ21::Firmware f;
    f.version = firmwares[choice % std::size(firmwares)];
    f.jmri = choice & 0x08;
    f.cv_read = std::chrono::milliseconds(choice & 0x10 ? 20 : 1);
    if (choice & 0x20) f.flag_bits = 0x00000001;
    fake_ = std::make_unique<FakeZ21>(f);
    station_ = std::make_unique<z21::Station>(fake_->target(), ports_, quick());
    station_->fourteensteps([](int a) { return a % 4 == 0; });
    FUZZ_CHECK(station_->start());
    FUZZ_CHECK(call(0x0001) == 0);  // operate
    FUZZ_CHECK(within([&] { return fake_->trackon(); }, 1s));
    everyloco_ = f.version >= 0x0120 && !(choice & 0x20);
    programs_ = f.version >= 0x0122;
  }
  ~Session() {
    if (!fake_->trackon() || fake_->stopped()) return;  // stopped: nothing to compare
    for (int a = 1; a < 8; ++a)
      if (locos_[a].active) FUZZ_CHECK(within([&] { return matches(a); }, 1s));
  }

  void step(uint8_t op, uint8_t x, uint8_t y) {
    const int a = 1 + x % 7;
    Loco& l = locos_[a];
    // The console drives only the locomotives it controls; one released stays so here,
    // as older firmware keeps its functions, which the console no longer knows.
    if (op % 8 < 5 && (l.released || (op % 8 > 0 && !l.active))) return;
    switch (op % 8) {
      case 0:  // register
        call(0x0A00, static_cast<uint16_t>(a));
        l.active = true;
        break;
      case 1:  // speed
        if (y % 32 == 2 || y % 32 == 3) break;  // an emergency stop is not followed
        call(static_cast<uint16_t>(0x0C00 | (y % 32)), static_cast<uint16_t>(a));
        l.code = y % 32;
        l.driven = true;
        if (a % 4 == 0) l.functions[4] = l.code & 1;
        break;
      case 2:  // direction
        call(static_cast<uint16_t>(0x0D00 | (y & 1)), static_cast<uint16_t>(a));
        l.forward = y & 1;
        l.driven = true;
        break;
      case 3:  // function
        call(static_cast<uint16_t>(0x1F00 | (y >> 7)), static_cast<uint16_t>(a), y % 5);
        l.functions[y % 5] = y >> 7;
        break;
      case 4:  // release
        call(0x0B00, static_cast<uint16_t>(a));
        l = Loco{.released = true};
        break;
      case 5:  // a CV read on the programming track
        programming(x % 64, y);
        break;
      case 6:  // questions lost, or a track on, which goes again until shown
        fake_->lose(y & 1 ? "04 00 51 00" : "07 00 40 00 21 81", 1 + x % 3);
        break;
      default:  // a short, or another client's track off: an emergency
        if (y & 1)
          fake_->shortcircuit();
        else
          fake_->otherclient("07 00 40 00 21 80 A1");
        FUZZ_CHECK(within([&] { return call(0xC900) == 0; }, 1s));
        call(0x0000);
        call(0x0001);
        FUZZ_CHECK(within([&] { return fake_->trackon(); }, 1s));
        for (int b = 1; b < 8; ++b)
          if (locos_[b].active && !everyloco_) call(0x0A00, static_cast<uint16_t>(b));
        break;
    }
  }

 private:
  uint16_t call(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0) {
    Regs r;
    r.ax = ax;
    r.bx = bx;
    r.cx = cx;
    station_->call(r);
    return r.ax;
  }

  // A read of the direct mode, the decoder present: the value it holds, or a failure
  // where the firmware cannot read.
  void programming(int cv, uint8_t value) {
    fake_->setcv(cv + 1, value);
    call(0x0000);
    call(0x0002);
    Regs r;
    r.ax = 0x3600;
    r.bx = static_cast<uint16_t>(cv);
    station_->call(r);
    FUZZ_CHECK(r.ax == (programs_ ? value : 0xFFFF));
    call(0x0000);
    call(0x0001);
    FUZZ_CHECK(within([&] { return fake_->trackon(); }, 1s));
  }

  // The station runs the locomotive as the console last told it.
  bool matches(int a) const {
    const Loco& l = locos_[a];
    const auto kept = fake_->loco(a);
    const bool fourteen = a % 4 == 0;
    const uint8_t speed = fourteen ? (l.code >> 1 & 0x0F) : drive28(l.code);
    const uint8_t byte = static_cast<uint8_t>(speed | (l.forward ? 0x80 : 0));
    if (!kept) return !l.forward && speed == 0 && l.functions == std::array<bool, 5>{};
    if (l.driven && (kept->byte != byte || kept->steps != (fourteen ? 14 : 28))) return false;
    for (int j = 0; j < 5; ++j) {
      const int fn = j == 4 ? 0 : j + 1;
      if (((kept->functions >> fn) & 1) != l.functions[j]) return false;
    }
    return true;
  }

  GamePort ports_;
  std::unique_ptr<FakeZ21> fake_;
  std::unique_ptr<z21::Station> station_;
  std::array<Loco, 8> locos_{};
  bool everyloco_ = false;
  bool programs_ = false;  // the firmware reads CVs
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  checkdatagram(data, size);
  checkcalls(data, size);
  // The session only for inputs that ask for it: a first byte of 'S'.
  if (size < 2 || data[0] != 'S') return 0;
  fuzz::Console console;  // the console's clock, which the backend's trace reads
  Session session(data[1]);
  for (size_t i = 2; i + 2 < size && i < 2 + 3 * 24; i += 3)
    session.step(data[i], data[i + 1], data[i + 2]);
  return 0;
}
