#pragma once
// LocoNet as the backend speaks it: where the interface is, the messages that the
// driver calls become, the station's messages taken apart, and the two ways bytes
// travel (a serial interface's byte stream, the LbServer text lines over TCP).
// Nothing here does I/O.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace loconet {

constexpr const char* prefix = "loconet:";
constexpr uint16_t defaultport = 1234;

using Bytes = std::vector<uint8_t>;

// A serial interface (a path, starting with '/' or '.', at 57600 baud, or 19200 for a
// LocoBuffer-II set so: PATH@19200) or a LocoNet-over-TCP server HOST[:PORT], an IPv6
// host in brackets.
struct Target {
  bool serial = false;
  std::string path;
  int baud = 57600;
  std::string host;
  uint16_t port = defaultport;
  std::string text;  // as given, for messages
};

// The part after "loconet:". False with the reason in why when it names nothing usable.
bool parsetarget(const std::string& text, Target& target, std::string& why);

// "A0 2F 00 70": for the trace, the LbServer lines and the tests.
std::string hex(const Bytes& bytes);

// The opcodes the backend sends or reads.
enum Opcode : uint8_t {
  busy = 0x81,
  gpoff = 0x82,
  gpon = 0x83,
  idle = 0x85,
  locospd = 0xA0,
  locodirf = 0xA1,
  locosnd = 0xA2,
  swreq = 0xB0,
  swrep = 0xB1,
  longack = 0xB4,
  slotstat1 = 0xB5,
  moveslots = 0xBA,
  rqsldata = 0xBB,
  locoadr = 0xBF,
  pr3mode = 0xD3,
  slrddata = 0xE7,
  wrsldata = 0xEF,
};

// The slot of the programmer, and the highest locomotive slot.
constexpr uint8_t programmerslot = 0x7C;
constexpr uint8_t lastlocoslot = 120;

// STAT1: the slot's use (bits 5-4) and the decoder's speed steps (bits 2-0).
constexpr uint8_t usemask = 0x30, inuse = 0x30, common = 0x10, conup = 0x40;
constexpr uint8_t stepmask = 0x07, steps28 = 0x00, steps14 = 0x02;
// TRK: power on, not idle (0 after the stop of all), LocoNet 1.1, programmer busy, 2.0.
constexpr uint8_t trkpower = 0x01, trkrunning = 0x02, trkloconet11 = 0x04, trkprogbusy = 0x08,
                  trkloconet2 = 0x40;
// DIRF: reverse and F0 (the light); F1-F4 are bits 0-3.
constexpr uint8_t dirreverse = 0x20, dirlight = 0x10;

// The length of a message from its opcode (a variable length from its second byte):
// 0 for a variable-length message whose length byte has not come or is not one.
size_t length(uint8_t opcode, std::optional<uint8_t> second = std::nullopt);
// Whether the bytes XOR to 0xFF.
bool checksummed(const Bytes& message);
// The bytes with their checksum added.
Bytes message(std::initializer_list<uint8_t> bytes);

// The messages the backend sends.
Bytes power(bool on);
Bytes stopall();
Bytes requestslot(int address);  // LOCO_ADR
Bytes nullmove(uint8_t slot);
Bytes writestat1(uint8_t slot, uint8_t stat1);
Bytes readslot(uint8_t slot);
Bytes speed(uint8_t slot, uint8_t spd);
Bytes dirf(uint8_t slot, uint8_t value);
Bytes snd(uint8_t slot, uint8_t value);
// Switch 0-2047 (LocoNet's 1-2048): closed or thrown, the output on or off.
Bytes switchrequest(int number, bool closed, bool on);
// The PR3/PR4 (and station USB port) put in the mode that reaches the layout.
Bytes interfacemode();

// A programmer task: PCMD, the CV (1-1024; a register's number 1-8) and the value;
// address for one on the main track (0 in service mode).
Bytes programtask(uint8_t pcmd, int cv, int value, int address = 0);
// PCMD: direct, paged or register, read or write; a write on the main track.
enum Pcmd : uint8_t {
  directread = 0x2B,
  directwrite = 0x6B,
  pagedread = 0x23,
  pagedwrite = 0x63,
  registerread = 0x13,
  registerwrite = 0x53,
  opswrite = 0x67,
};
// PSTAT of the programmer's final slot read.
constexpr uint8_t pstatnodecoder = 0x01, pstatnowriteack = 0x02, pstatnoreadack = 0x04,
                  pstataborted = 0x08;

// A slot read (E7) taken apart.
struct Slot {
  uint8_t number = 0;
  uint8_t stat1 = 0;
  int address = 0;  // a short address's high byte may be 0 or 0x7D
  uint8_t spd = 0;
  uint8_t dirf = 0;
  uint8_t trk = 0;
  uint8_t snd = 0;
  // The programmer's: PCMD, PSTAT, and the value (CVH bit 1 and DATA7).
  uint8_t pcmd = 0, pstat = 0;
  int cv = 0;  // 1-1024
  int value = 0;
};
std::optional<Slot> slotread(const Bytes& message);

// LONG_ACK: the opcode answered (without D7) and the code.
struct LongAck {
  uint8_t opcode = 0;
  uint8_t code = 0;
};
std::optional<LongAck> longackof(const Bytes& message);

// The speed byte of the slot (0 stop, 1 emergency stop, 2-127) for a 128-step speed
// (0 stop, -1 emergency stop, 1-126), and back.
uint8_t spdof(int value);
int valueof(uint8_t spd);

// Cuts a byte stream into messages. A byte with D7 set starts a message and drops one
// under way (a collision cut it short); bytes before an opcode, and a message whose
// checksum is wrong, are dropped.
class Framer {
 public:
  // Each whole message to out; the count of dropped ones grows by each dropped.
  void feed(const uint8_t* data, size_t size, const std::function<void(const Bytes&)>& out);
  size_t dropped() const { return dropped_; }

 private:
  Bytes partial_;
  size_t dropped_ = 0;
};

// The LbServer text lines: "SEND A0 2F 00 70" for a message, and the server's lines
// ("VERSION ...", "RECEIVE ...", "SENT OK", "SENT ERROR ...") cut at CR or LF.
std::string sendline(const Bytes& message);
class Lines {
 public:
  static constexpr size_t longest = 512;  // a longer line is dropped
  void feed(const char* data, size_t size, const std::function<void(const std::string&)>& out);

 private:
  std::string line_;
  bool toolong_ = false;
};
// The bytes of a "RECEIVE ..." line, nothing for another line or one with a word that is
// not a hex byte.
std::optional<Bytes> received(const std::string& line);

}  // namespace loconet
