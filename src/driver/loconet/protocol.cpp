/*
 * Turns a target text and driver commands into LocoNet terms, and takes arriving bytes apart
 * again. Outgoing messages are all built through message(), which adds the checksum. Incoming
 * bytes go through Framer::feed, which sizes them with length() and tests them with checksummed()
 * before slotread() or longackof() reads the fields. Over TCP, Lines::feed and received() first
 * turn text into bytes for that same framer. Only Framer and Lines keep state between calls, so
 * each connection needs its own pair.
 */
#include "driver/loconet/protocol.h"

#include <algorithm>

#include "driver/dccex/protocol.h"
#include "driver/z21/protocol.h"

namespace loconet {

bool parsetarget(const std::string& text, Target& t, std::string& why) {
  t = Target{};
  t.text = text;
  if (text.empty()) {
    why = "loconet needs a device or HOST[:PORT]";
    return false;
  }
  if (text[0] == '/' || text[0] == '.') {
    t.serial = true;
    t.path = text;
    // "/dev/ttyUSB0@19200" gives the path "/dev/ttyUSB0" at 19200; another suffix stays part of
    // the path, at the default speed.
    for (const int baud : {19200, 57600})
      if (const std::string at = "@" + std::to_string(baud); text.ends_with(at)) {
        t.path = text.substr(0, text.size() - at.size());
        t.baud = baud;
      }
    return true;
  }
  dccex::Target network;
  std::string ignored;
  if (!dccex::parsetarget(text, network, ignored)) {
    why = "bad LocoNet server address (HOST[:PORT]): " + text;
    return false;
  }
  t.host = network.host;
  // The port counts as given only when the text is more than the bare or bracketed host; otherwise
  // the other parser's port is ignored, and "box" means port 1234.
  const bool portgiven = text != network.host && text != "[" + network.host + "]";
  t.port = portgiven ? network.port : defaultport;
  const bool v6 = t.host.find(':') != std::string::npos;
  t.text = (v6 ? "[" + t.host + "]" : t.host) + ":" + std::to_string(t.port);
  return true;
}

std::string hex(const Bytes& bytes) { return z21::hex(bytes); }

size_t length(uint8_t opcode, std::optional<uint8_t> second) {
  // Bits 6-5 of the opcode choose the length: 0x83 gives 2, 0xB0 gives 4, 0xD3 gives 6, 0xE7 reads
  // it from the second byte. Lengths include opcode and checksum.
  switch (opcode & 0x60) {
    case 0x00:
      return 2;
    case 0x20:
      return 4;
    case 0x40:
      return 6;
    default:
      return second && *second >= 3 && *second < 0x80 ? *second : 0;
  }
}

bool checksummed(const Bytes& m) {
  uint8_t x = 0;
  for (uint8_t b : m) x ^= b;
  return x == 0xFF;
}

Bytes message(std::initializer_list<uint8_t> bytes) {
  Bytes m(bytes);
  uint8_t x = 0;
  for (uint8_t b : m) x ^= b;
  // D7 stays clear because only an opcode may have it; the total still reaches 0xFF since the
  // opcode supplies that bit: 83 gets 7C.
  m.push_back(static_cast<uint8_t>(~x & 0x7F));
  return m;
}

Bytes power(bool on) { return message({on ? gpon : gpoff}); }
Bytes stopall() { return message({idle}); }

Bytes requestslot(int address) {
  return message(
      {locoadr, static_cast<uint8_t>((address >> 7) & 0x7F), static_cast<uint8_t>(address & 0x7F)});
}

Bytes nullmove(uint8_t slot) { return message({moveslots, slot, slot}); }
Bytes writestat1(uint8_t slot, uint8_t stat1) { return message({slotstat1, slot, stat1}); }
Bytes readslot(uint8_t slot) { return message({rqsldata, slot, 0}); }
Bytes speed(uint8_t slot, uint8_t spd) { return message({locospd, slot, spd}); }
Bytes dirf(uint8_t slot, uint8_t value) { return message({locodirf, slot, value}); }
Bytes snd(uint8_t slot, uint8_t value) { return message({locosnd, slot, value}); }

Bytes switchrequest(int number, bool closed, bool on) {
  // Switch 200, closed and on, becomes B0 48 31: low seven bits 0x48, then high bits 1 with 0x20
  // and 0x10.
  const uint8_t sw2 =
      static_cast<uint8_t>(((number >> 7) & 0x0F) | (closed ? 0x20 : 0) | (on ? 0x10 : 0));
  return message({swreq, static_cast<uint8_t>(number & 0x7F), sw2});
}

Bytes interfacemode() { return message({pr3mode, 0x10, 0x00, 0x00, 0x00}); }

Bytes programtask(uint8_t pcmd, int cv, int value, int address) {
  const int index = cv - 1;
  // Data bytes hold seven bits, so CVH collects the rest: index bit 7 in bit 0, index bits 9-8 in
  // bits 5-4, value bit 7 in bit 1. CV 300 with value 200 gives CVH 0x12, then 0x2B and 0x48;
  // slotread() reverses this.
  const uint8_t cvh =
      static_cast<uint8_t>(((index >> 7) & 0x01) | ((index >> 4) & 0x30) | ((value >> 6) & 0x02));
  return message({wrsldata, 0x0E, programmerslot, pcmd, 0x00,
                  static_cast<uint8_t>((address >> 7) & 0x7F), static_cast<uint8_t>(address & 0x7F),
                  0x00, cvh, static_cast<uint8_t>(index & 0x7F), static_cast<uint8_t>(value & 0x7F),
                  0x7F, 0x7F});
}

std::optional<Slot> slotread(const Bytes& m) {
  if (m.size() != 14 || m[0] != slrddata || m[1] != 0x0E) return std::nullopt;
  Slot s;
  s.number = m[2];
  s.stat1 = m[3];
  // Without the 0x7D case, short address 3 would read as 16003.
  s.address = (m[9] == 0x7D ? 0 : m[9] << 7) | m[4];
  s.spd = m[5];
  s.dirf = m[6];
  s.trk = m[7];
  s.snd = m[10];
  // The same bytes serve both views; the slot number tells the caller which fields mean something.
  s.pcmd = m[3];
  s.pstat = m[4];
  s.cv = ((((m[8] & 0x30) >> 3) | (m[8] & 0x01)) << 7 | m[9]) + 1;
  s.value = ((m[8] & 0x02) << 6) | m[10];
  return s;
}

std::optional<LongAck> longackof(const Bytes& m) {
  if (m.size() != 4 || m[0] != longack) return std::nullopt;
  return LongAck{m[1], m[2]};
}

uint8_t spdof(int value) {
  if (value < 0) return 1;
  if (value == 0) return 0;
  // The added 1 skips the emergency stop code: 1 becomes 2, and 126 or more becomes 127.
  return static_cast<uint8_t>(std::min(value, 126) + 1);
}

int valueof(uint8_t spd) {
  if (spd == 0) return 0;
  if (spd == 1) return -1;
  return spd - 1;
}

void Framer::feed(const uint8_t* data, size_t size, const std::function<void(const Bytes&)>& out) {
  for (size_t i = 0; i < size; ++i) {
    const uint8_t b = data[i];
    if (b & 0x80) {
      if (!partial_.empty()) ++dropped_;
      partial_.assign(1, b);
    } else if (partial_.empty()) {
      continue;  // not the start of a message: a byte of one already lost
    } else {
      partial_.push_back(b);
    }
    const size_t want = length(
        partial_[0], partial_.size() > 1 ? std::optional<uint8_t>(partial_[1]) : std::nullopt);
    if (partial_.size() > 1 && want == 0) {
      partial_.clear();  // a length no message has
      ++dropped_;
      continue;
    }
    // Zero here means a variable-length opcode still waiting for its length byte; partial_
    // survives until the next call.
    if (want == 0 || partial_.size() < want) continue;
    if (checksummed(partial_))
      out(partial_);
    else
      ++dropped_;
    partial_.clear();
  }
}

std::string sendline(const Bytes& m) { return "SEND " + hex(m) + "\r\n"; }

void Lines::feed(const char* data, size_t size,
                 const std::function<void(const std::string&)>& out) {
  for (size_t i = 0; i < size; ++i) {
    const char c = data[i];
    if (c == '\r' || c == '\n') {
      // The empty test also swallows the second half of a CR LF pair.
      if (!line_.empty() && !toolong_) out(line_);
      line_.clear();
      toolong_ = false;
    } else if (line_.size() < longest) {
      line_ += c;
    } else {
      toolong_ = true;
    }
  }
}

std::optional<Bytes> received(const std::string& line) {
  constexpr std::string_view word = "RECEIVE";
  if (!line.starts_with(word)) return std::nullopt;
  Bytes bytes;
  size_t i = word.size();
  const auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (;;) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) break;
    if (i + 1 >= line.size() || digit(line[i]) < 0 || digit(line[i + 1]) < 0) return std::nullopt;
    // Digits must stand in pairs, so "A02F" is refused.
    if (i + 2 < line.size() && line[i + 2] != ' ' && line[i + 2] != '\t') return std::nullopt;
    bytes.push_back(static_cast<uint8_t>(digit(line[i]) * 16 + digit(line[i + 1])));
    i += 2;
  }
  // The loop accepts "RECEIVEA0", so the space after the word is tested here.
  if (bytes.empty() || line.size() == word.size() || line[word.size()] != ' ') return std::nullopt;
  return bytes;
}

}  // namespace loconet
