/*
 * Builds the byte records sent to a Z21 station and turns the station's bytes back into events.
 * Outgoing X-Bus commands pass through x(), which adds the XOR, and record(), which adds length
 * and header; pack() then joins finished records into datagrams. Incoming data takes the reverse
 * path: split() cuts a datagram into records and parse() reads each one, handing X-Bus records to
 * xevent(). The functions keep no state between calls, so the order of calls matters only along
 * these two paths.
 */
#include "driver/z21/protocol.h"

#include <cstdio>
#include <utility>

#include "driver/dccex/protocol.h"

namespace z21 {

namespace {

// Does no bounds check: the caller must already know that at + 1 lies inside the record.
uint16_t le16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

uint32_t le32(const Bytes& b, size_t at) {
  return static_cast<uint32_t>(le16(b, at)) | static_cast<uint32_t>(le16(b, at + 2)) << 16;
}

void putle16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

// The length counts its own two bytes and the header's two, so a record without data has length 4.
Bytes record(Header header, const Bytes& data) {
  Bytes b;
  putle16(b, static_cast<uint16_t>(4 + data.size()));
  putle16(b, header);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// An X-Bus record: the X-header and its bytes, then their XOR.
Bytes x(std::initializer_list<uint8_t> bytes) {
  Bytes data(bytes);
  uint8_t check = 0;
  for (uint8_t v : data) check ^= v;
  data.push_back(check);
  return record(Header::xbus, data);
}

// A locomotive's address as X-Bus records carry it: big-endian, the two top bits set
// from 128 on.
uint8_t addressmsb(int address) {
  // Address 3 gives 0x00 here and 0x03 from lsb(); address 1000 (0x3E8) gives 0xC3 and 0xE8.
  const auto msb = static_cast<uint8_t>((address >> 8) & 0x3F);
  return address >= 128 ? static_cast<uint8_t>(0xC0 | msb) : msb;
}

uint8_t lsb(int value) { return static_cast<uint8_t>(value & 0xFF); }
uint8_t msb(int value) { return static_cast<uint8_t>((value >> 8) & 0xFF); }

// Reads up to r[9] unchecked; xevent() calls it only with at least nine X-Bus bytes, which makes
// the record 14 bytes or longer.
LocoInfo locoinfo(const Bytes& r) {
  LocoInfo l;
  // The mask drops the two marker bits that addressmsb() describes.
  l.address = (r[5] & 0x3F) << 8 | r[6];
  const int kkk = r[7] & 0x07;
  l.steps = kkk == 0 ? 14 : kkk == 4 ? 128 : 28;
  l.busy = r[7] & 0x08;
  l.forward = r[8] & 0x80;
  l.speed = drivestep(r[8], l.steps);
  // The light sits in bit 4 and F1-F4 in bits 0-3, so the light moves down to bit 0 and the rest
  // up by one: 0x11 becomes 0x03, F0 and F1 on. In the loop below the fourth byte is shifted by
  // 29, which leaves room for its low three bits only.
  l.functions = (r[9] >> 4 & 1) | (r[9] & 0x0F) << 1;
  // F5-F12, F13-F20, F21-F28, F29-F31: as many as the record holds before its XOR.
  for (size_t i = 10; i + 1 < r.size() && i <= 13; ++i)
    l.functions |= static_cast<uint32_t>(r[i]) << (5 + 8 * (i - 10));
  return l;
}

// Whether the XOR byte of an X-Bus record checks.
bool checks(const Bytes& r) {
  // Six bytes is the least an X-Bus record can have: four of length and header, one X-header and
  // the XOR. The sum starts at byte 4 because length and header are not part of it.
  if (r.size() < 6) return false;
  uint8_t check = 0;
  for (size_t i = 4; i + 1 < r.size(); ++i) check ^= r[i];
  return check == r.back();
}

// The X-header 0x61 records by their byte: power, programming mode, short, the
// programming answers, an unknown command.
Event::Kind kindof61(uint8_t db0) {
  using Kind = Event::Kind;
  static constexpr std::pair<uint8_t, Kind> kinds[] = {
      {0x00, Kind::poweroff},     {0x01, Kind::poweron}, {0x02, Kind::programming},
      {0x08, Kind::shortcircuit}, {0x12, Kind::cvshort}, {0x13, Kind::cvnack},
      {0x82, Kind::unknown},
  };
  for (const auto& [byte, kind] : kinds)
    if (byte == db0) return kind;
  return Kind::other;
}

Event xevent(const Bytes& r) {
  using Kind = Event::Kind;
  Event e;
  // A record that fails the XOR leaves as Kind::other, so no branch below sees damaged bytes.
  if (!checks(r)) return e;
  // The branches test n together with the X-header, and that is what keeps their fixed indexes
  // inside the record.
  const size_t n = r.size() - 5;  // the X-header and its bytes
  const uint8_t h = r[4];
  const uint8_t db0 = n > 1 ? r[5] : 0;
  if (h == 0x61 && n == 2) {
    e.kind = kindof61(db0);
  } else if (h == 0x62 && n == 3 && db0 == 0x22) {
    e.kind = Kind::status;
    e.value = r[6];
  } else if (h == 0x81 && n == 2 && db0 == 0x00) {
    e.kind = Kind::stopped;
  } else if (h == 0xF3 && n == 4 && db0 == 0x0A) {
    e.kind = Kind::firmware;
    e.firmware.bcd = static_cast<uint16_t>(r[6] << 8 | r[7]);
  } else if (h == 0xEF && n >= 9) {
    e.kind = Kind::loco;
    e.loco = locoinfo(r);
  } else if (h == 0x43 && n == 4) {
    e.kind = Kind::turnout;
    e.value = r[7] & 0x03;
  } else if (h == 0x64 && n == 5 && db0 == 0x14) {
    e.kind = Kind::cvresult;
    e.cv = r[6] << 8 | r[7];
    e.value = r[8];
  }
  return e;
}

// Offsets count from the start of the record, so data begins at 4. The highest index is 19, which
// parse() covers by accepting exactly 20 bytes.
SystemState systemstate(const Bytes& r) {
  const auto i16 = [&](size_t at) { return static_cast<int16_t>(le16(r, at)); };
  SystemState s;
  s.maincurrent = i16(4);
  s.progcurrent = i16(6);
  s.filteredcurrent = i16(8);
  s.temperature = i16(10);
  s.supply = le16(r, 12);
  s.vcc = le16(r, 14);
  s.central = r[16];
  s.centralex = r[17];
  s.capabilities = r[19];
  return s;
}

}  // namespace

bool parsetarget(const std::string& text, Target& t, std::string& why) {
  t = Target{};
  dccex::Target network;
  std::string ignored;
  const bool path = !text.empty() && (text[0] == '/' || text[0] == '.');
  // Paths are turned away before the shared parser is asked; it does the splitting into host and
  // port, and its own error text is dropped for one that names the Z21.
  if (path || !dccex::parsetarget(text, network, ignored)) {
    why = "bad Z21 station address (HOST[:PORT]): " + text;
    return false;
  }
  t.host = network.host;
  // The shared parser fills in a port either way, so a text equal to the bare or bracketed host is
  // taken to have none, and the Z21 default replaces the parser's.
  const bool portgiven = text != network.host && text != "[" + network.host + "]";
  t.port = portgiven ? network.port : defaultport;
  const bool v6 = t.host.find(':') != std::string::npos;
  t.text = (v6 ? "[" + t.host + "]" : t.host) + ":" + std::to_string(t.port);
  return true;
}

std::string hex(const Bytes& bytes) {
  std::string s;
  char two[4];
  for (uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%02X", b);
    if (!s.empty()) s += ' ';
    s += two;
  }
  return s;
}

std::string Firmware::text() const {
  char s[16];
  // BCD digits print correctly as hexadecimal: 0x0143 gives "1.43".
  std::snprintf(s, sizeof s, "%X.%02X", bcd >> 8, bcd & 0xFF);
  return s;
}

std::vector<Bytes> split(const uint8_t* data, size_t size) {
  std::vector<Bytes> records;
  size_t at = 0;
  while (size - at >= 4) {
    const size_t length = static_cast<size_t>(data[at] | data[at + 1] << 8);
    // Stopping below 4 also guarantees progress, since a length of 0 would repeat forever. The
    // second test keeps size - at from wrapping below zero.
    if (length < 4 || length > size - at) break;
    records.emplace_back(data + at, data + at + length);
    at += length;
  }
  return records;
}

Event parse(const Bytes& r) {
  using Kind = Event::Kind;
  Event e;
  if (r.size() < 4) return e;
  const uint16_t header = le16(r, 2);
  const size_t n = r.size();
  if (header == Header::xbus) return xevent(r);
  if (header == Header::serialnumber && n == 8) {
    e.kind = Kind::serial;
    e.value = le32(r, 4);
  } else if (header == Header::getcode && n == 5) {
    e.kind = Kind::code;
    e.value = r[4];
  } else if (header == Header::hwinfo && n == 12) {
    e.kind = Kind::hwinfo;
    e.value = le32(r, 4);
    // The version arrives as 32 bits; only the low 16, the BCD digits, are kept.
    e.firmware.bcd = static_cast<uint16_t>(le32(r, 8));
  } else if (header == Header::getflags && n == 8) {
    e.kind = Kind::flags;
    e.value = le32(r, 4);
  } else if (header == Header::statechanged && n == 20) {
    e.kind = Kind::state;
    e.state = systemstate(r);
  }
  return e;
}

Bytes request(Header header) { return record(header, {}); }

Bytes request(Header header, uint32_t value) {
  Bytes data;
  putle16(data, static_cast<uint16_t>(value));
  putle16(data, static_cast<uint16_t>(value >> 16));
  return record(header, data);
}

Bytes xgetfirmware() { return x({0xF1, 0x0A}); }
Bytes xgetstatus() { return x({0x21, 0x24}); }
Bytes xpoweroff() { return x({0x21, 0x80}); }
Bytes xpoweron() { return x({0x21, 0x81}); }
Bytes xstop() { return x({0x80}); }

Bytes xgetloco(int address) { return x({0xE3, 0xF0, addressmsb(address), lsb(address)}); }

// 28 steps: the code is the DCC packet's 5-bit value, its lowest bit moved to bit 4;
// the stop and emergency stop go as 0x00 and 0x01, not as the discouraged 0x10 and
// 0x11. 14 steps: bits 1-4 (bit 0 is the light, which goes as F0).
uint8_t drivebyte(uint8_t code, bool fourteen, bool forward) {
  // At 28 steps code 5 (00101) gives 2 with its low bit moved to bit 4: 0x12, or 0x92 forward.
  // Codes 0 and 1 become 0x00, codes 2 and 3 become 0x01.
  uint8_t v;
  if (fourteen)
    v = (code >> 1) & 0x0F;
  else
    v = code < 4 ? (code >> 1) & 1 : static_cast<uint8_t>((code >> 1 & 0x0F) | (code & 1) << 4);
  return forward ? static_cast<uint8_t>(v | 0x80) : v;
}

int drivestep(uint8_t byte, int steps) {
  if (steps == 28) {
    // Undoes the bit move of drivebyte(): 0x12 gives 5, which is step 2. Values 0-1 are stop, 2-3
    // emergency stop, and 4-31 are steps 1-28.
    const int v = (byte & 0x0F) << 1 | (byte >> 4 & 1);
    return v < 2 ? 0 : v < 4 ? -1 : v - 3;
  }
  // Here only one value each means stop and emergency stop, so steps start at 2: at 128 steps, 127
  // is step 126.
  const int v = steps == 14 ? byte & 0x0F : byte & 0x7F;
  return v == 0 ? 0 : v == 1 ? -1 : v - 1;
}

Bytes xdrive(int address, bool fourteen, uint8_t byte) {
  const uint8_t steps = fourteen ? 0x10 : 0x12;
  return x({0xE4, steps, addressmsb(address), lsb(address), byte});
}

int runs(const Bytes& r) {
  // Function records share the X-header 0xE4 and the size of 10; the high nibble of r[5] tells
  // them apart, 0x1 for a drive and 0xF for a function.
  if (r.size() != 10 || r[2] != Header::xbus || r[4] != 0xE4 || (r[5] & 0xF0) != 0x10) return 0;
  const int s = r[5] & 0x0F;
  const int steps = s == 0 ? 14 : s == 3 ? 128 : 28;
  // Stops and emergency stops give 0 too, so Station::transmit() counts only running speeds as
  // reports to come.
  return drivestep(r[8], steps) > 0 ? (r[6] & 0x3F) << 8 | r[7] : 0;
}

Bytes xfunction(int address, int function, bool on) {
  const auto fn = static_cast<uint8_t>((on ? 0x40 : 0x00) | (function & 0x3F));
  return x({0xE4, 0xF8, addressmsb(address), lsb(address), fn});
}

Bytes xpurge(int address) { return x({0xE3, 0x44, addressmsb(address), lsb(address)}); }

Bytes xturnout(uint16_t fadr, bool output2, bool activate) {
  const auto op = static_cast<uint8_t>(0x80 | (activate ? 0x08 : 0) | (output2 ? 1 : 0));
  return x({0x53, msb(fadr), lsb(fadr), op});
}

Bytes xcvread(int cvadr) { return x({0x23, 0x11, msb(cvadr), lsb(cvadr)}); }

Bytes xcvwrite(int cvadr, uint8_t value) { return x({0x24, 0x12, msb(cvadr), lsb(cvadr), value}); }

Bytes xregisterread(int reg) { return x({0x22, 0x11, lsb(reg)}); }
Bytes xregisterwrite(int reg, uint8_t value) { return x({0x23, 0x12, lsb(reg), value}); }

Bytes xpomwrite(int address, int cvadr, uint8_t value) {
  // Ten bits of the CV address are sent, the top two in the option byte: 0x105 gives 0xED, then
  // 0x05.
  const auto option = static_cast<uint8_t>(0xEC | (cvadr >> 8 & 0x03));
  return x({0xE6, 0x30, addressmsb(address), lsb(address), option, lsb(cvadr), value});
}

std::vector<Bytes> pack(const std::vector<Bytes>& records) {
  std::vector<Bytes> datagrams;
  for (const Bytes& r : records) {
    // Records keep their order and are never divided; one larger than maxdatagram would get a
    // datagram of its own, over the limit.
    if (datagrams.empty() || datagrams.back().size() + r.size() > maxdatagram)
      datagrams.emplace_back();
    datagrams.back().insert(datagrams.back().end(), r.begin(), r.end());
  }
  return datagrams;
}

}  // namespace z21
