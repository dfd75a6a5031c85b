// The records against the bytes of the protocol document's own examples.
#include <gtest/gtest.h>

#include "driver/z21/protocol.h"

namespace {

using namespace z21;
using Kind = Event::Kind;

// Reads two hex digits at every third position, so the text must be pairs with one character
// between them: "04 00 10 00" has 11 characters, i takes 0, 3, 6 and 9, and four bytes come out.
// An empty text gives no bytes, and std::stoi throws where a pair doesn't start with a hex digit.
Bytes bytes(const std::string& text) {
  Bytes b;
  for (size_t i = 0; i + 1 < text.size(); i += 3)
    b.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return b;
}

// One row pairs a record the encoder built with the text hex() must print for it; comparing as
// text lets a failure show both records in readable form.
struct Sent {
  const char* what;
  Bytes record;
  const char* expected;
};

// Each expected text starts with the record's length, low byte first and counting itself, then the
// header. The records under header 0x40 end in the XOR of the bytes after the header: for
// "status", 0x21 ^ 0x24 = 0x05.
TEST(Z21Protocol, RecordsFromTheConsoleAreTheDocumentsBytes) {
  // Flags go out low byte first, while addresses and CV numbers go high byte first. Address 2000
  // is 0x07D0 and is sent as C7 D0, its high byte marked with 0xC0; address 3 stays 00 03. CVs are
  // counted from 0 here, so CV 1000 is passed as 999 = 0x3E7 and becomes EF E7, the top two bits
  // joining 0xEC. Registers are counted from 1.
  const Sent cases[] = {
      {"serial", request(Header::serialnumber), "04 00 10 00"},
      {"code", request(Header::getcode), "04 00 18 00"},
      {"hwinfo", request(Header::hwinfo), "04 00 1A 00"},
      {"logoff", request(Header::logoff), "04 00 30 00"},
      {"flags", request(Header::setflags, 0x00010101), "08 00 50 00 01 01 01 00"},
      {"getflags", request(Header::getflags), "04 00 51 00"},
      {"state", request(Header::getstate), "04 00 85 00"},
      {"status", xgetstatus(), "07 00 40 00 21 24 05"},
      {"firmware", xgetfirmware(), "07 00 40 00 F1 0A FB"},
      {"off", xpoweroff(), "07 00 40 00 21 80 A1"},
      {"on", xpoweron(), "07 00 40 00 21 81 A0"},
      {"stop", xstop(), "06 00 40 00 80 80"},
      {"loco info", xgetloco(3), "09 00 40 00 E3 F0 00 03 10"},
      {"14 steps, step 5", xdrive(3, true, drivebyte(12, true, true)),
       "0A 00 40 00 E4 10 00 03 86 71"},
      {"28 steps, step 10", xdrive(3, false, drivebyte(13, false, true)),
       "0A 00 40 00 E4 12 00 03 96 63"},
      {"28 steps, emergency", xdrive(3, false, drivebyte(2, false, true)),
       "0A 00 40 00 E4 12 00 03 81 74"},
      {"F0 on", xfunction(3, 0, true), "0A 00 40 00 E4 F8 00 03 40 5F"},
      {"F1 off", xfunction(3, 1, false), "0A 00 40 00 E4 F8 00 03 01 1E"},
      {"purge", xpurge(3), "09 00 40 00 E3 44 00 03 A4"},
      {"turnout on", xturnout(4, true, true), "09 00 40 00 53 00 04 89 DE"},
      {"turnout off", xturnout(4, true, false), "09 00 40 00 53 00 04 81 D6"},
      {"cv read", xcvread(0), "09 00 40 00 23 11 00 00 32"},
      {"cv write", xcvwrite(0, 3), "0A 00 40 00 24 12 00 00 03 35"},
      {"register read", xregisterread(1), "08 00 40 00 22 11 01 32"},
      {"register write", xregisterwrite(1, 3), "09 00 40 00 23 12 01 03 33"},
      {"pom", xpomwrite(3, 2, 9), "0C 00 40 00 E6 30 00 03 EC 02 09 32"},
      {"address 2000", xgetloco(2000), "09 00 40 00 E3 F0 C7 D0 04"},
      {"pom CV 1000", xpomwrite(3, 999, 1), "0C 00 40 00 E6 30 00 03 EF E7 01 DC"},
  };
  for (const Sent& c : cases) EXPECT_EQ(hex(c.record), c.expected) << c.what;
}

// Every speed code at both step modes: the stops never as the discouraged 0x10 and
// 0x11, each step where the document's tables put it.
TEST(Z21Protocol, DriveBytes) {
  struct Case {
    uint8_t code;
    bool fourteen;
    uint8_t byte;
  };
  // From code 4 on, 28 steps put the code's low bit in bit 4 and the rest below it: 5 gives 2 |
  // 0x10 = 0x12. At 14 steps the low bit is dropped, so 31 gives 0x0F. Codes 0 to 3 are the stops;
  // the same rule would turn 1 and 3 into 0x10 and 0x11, hence their own rows.
  const Case cases[] = {
      {0, false, 0x00}, {1, false, 0x00},  {2, false, 0x01},  {3, false, 0x01}, {4, false, 0x02},
      {5, false, 0x12}, {30, false, 0x0F}, {31, false, 0x1F}, {0, true, 0x00},  {1, true, 0x00},
      {2, true, 0x01},  {3, true, 0x01},   {4, true, 0x02},   {31, true, 0x0F},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(drivebyte(c.code, c.fourteen, false), c.byte) << int(c.code) << " " << c.fourteen;
    // Forward only adds bit 7, for the stops too: code 0 becomes 0x80 and code 2 becomes 0x81.
    EXPECT_EQ(drivebyte(c.code, c.fourteen, true), c.byte | 0x80) << int(c.code);
  }
}

TEST(Z21Protocol, RecordsFromTheStation) {
  struct Case {
    const char* record;
    Kind kind;
    // Compared for every row, so an event that carries no number must leave it at 0.
    uint32_t value;
  };
  // The serial number is sent low byte first: 40 E2 01 00 is 0x0001E240 = 123456. The last row's
  // XOR is right (0x63 ^ 0x21 ^ 0x30 ^ 0x12 = 0x60), so it must be turned away for its content and
  // not for damage.
  const Case cases[] = {
      {"08 00 10 00 40 E2 01 00", Kind::serial, 123456},
      {"05 00 18 00 01", Kind::code, 1},
      {"0C 00 1A 00 01 02 00 00 43 01 00 00", Kind::hwinfo, 0x201},
      {"08 00 51 00 01 01 01 00", Kind::flags, 0x00010101},
      {"08 00 40 00 62 22 02 42", Kind::status, 0x02},
      {"07 00 40 00 61 00 61", Kind::poweroff, 0},
      {"07 00 40 00 61 01 60", Kind::poweron, 0},
      {"07 00 40 00 61 02 63", Kind::programming, 0},
      {"07 00 40 00 61 08 69", Kind::shortcircuit, 0},
      {"07 00 40 00 81 00 81", Kind::stopped, 0},
      {"07 00 40 00 61 82 E3", Kind::unknown, 0},
      {"09 00 40 00 43 00 04 02 45", Kind::turnout, 2},
      {"0A 00 40 00 64 14 00 00 03 73", Kind::cvresult, 3},
      {"07 00 40 00 61 13 72", Kind::cvnack, 0},
      {"07 00 40 00 61 12 73", Kind::cvshort, 0},
      // A bad XOR byte, a record cut short, a header nobody asked for.
      {"07 00 40 00 61 08 68", Kind::other, 0},
      {"07 00 10 00 40 E2 01", Kind::other, 0},
      {"09 00 40 00 63 21 30 12 60", Kind::other, 0},
  };
  for (const Case& c : cases) {
    const Event e = parse(bytes(c.record));
    EXPECT_EQ(e.kind, c.kind) << c.record;
    EXPECT_EQ(e.value, c.value) << c.record;
  }
  EXPECT_EQ(parse(bytes("09 00 40 00 F3 0A 01 43 BB")).firmware.text(), "1.43");
  // Here the BCD version comes low byte first, 20 01 for 1.20, whereas the X-Bus answer above has
  // the high byte first, 01 43.
  EXPECT_EQ(parse(bytes("0C 00 1A 00 01 02 00 00 20 01 00 00")).firmware.bcd, 0x0120);
  EXPECT_EQ(parse(bytes("0A 00 40 00 64 14 03 E7 09 9D")).cv, 999);
}

TEST(Z21Protocol, SystemState) {
  // The 16-bit fields are low byte first: 44 48 is 0x4844 = 18500 and 88 45 is 0x4588 = 17800. In
  // the second record below, 38 FF is 0xFF38, which as a signed number is 65336 - 65536 = -200.
  const Event e = parse(bytes("14 00 84 00 DC 00 00 00 DC 00 26 00 44 48 88 45 00 00 00 73"));
  ASSERT_EQ(e.kind, Kind::state);
  EXPECT_EQ(e.state.maincurrent, 220);
  EXPECT_EQ(e.state.temperature, 38);
  EXPECT_EQ(e.state.supply, 18500);
  EXPECT_EQ(e.state.vcc, 17800);
  EXPECT_EQ(e.state.central, 0);
  EXPECT_EQ(e.state.capabilities, 0x73);
  // A current drawn back into the booster reads negative, as INT16.
  EXPECT_EQ(
      parse(bytes("14 00 84 00 38 FF 00 00 DC 00 26 00 44 48 88 45 06 08 00 73")).state.maincurrent,
      -200);
}

TEST(Z21Protocol, LocoInfoOfEveryLength) {
  struct Case {
    const char* record;
    // Speed is a step and not a speed code: 0 is a stop and -1 an emergency stop. For 0x96, the
    // low bits 0x16 are code 13, which is step 10.
    int address, steps, speed;
    bool busy, forward;
    // Bit n stands for Fn, unlike in the record, whose first function byte has F0 in bit 4 and F1
    // to F4 in bits 0 to 3: 0x18 there becomes 0x11 here.
    uint32_t functions;
  };
  const Case cases[] = {
      // 1.42 and later: 21 bytes; F0 and F4 on.
      {"15 00 40 00 EF 00 03 02 96 18 00 00 00 00 00 00 00 00 00 00 60", 3, 28, 10, false, true,
       0x11},
      // Before 1.42, 14 bytes, busy: a handheld drives it.
      {"0E 00 40 00 EF 00 03 0A 96 18 00 00 00 68", 3, 28, 10, true, true, 0x11},
      // Address 2000 at 128 steps, stopped, reverse; F5 and F29.
      {"0F 00 40 00 EF C7 D0 04 00 00 01 00 00 01 FC", 2000, 128, 0, false, false,
       (1u << 5) | (1u << 29)},
      // 14 steps, emergency stop, F1.
      {"0E 00 40 00 EF 00 05 00 81 01 00 00 00 6A", 5, 14, -1, false, true, 0x02},
  };
  for (const Case& c : cases) {
    const Event e = parse(bytes(c.record));
    ASSERT_EQ(e.kind, Kind::loco) << c.record;
    EXPECT_EQ(e.loco.address, c.address) << c.record;
    EXPECT_EQ(e.loco.steps, c.steps) << c.record;
    EXPECT_EQ(e.loco.speed, c.speed) << c.record;
    EXPECT_EQ(e.loco.busy, c.busy) << c.record;
    EXPECT_EQ(e.loco.forward, c.forward) << c.record;
    EXPECT_EQ(e.loco.functions, c.functions) << c.record;
  }
}

// The JMRI user's datagram: a turnout record and a LocoNet record; then a record whose
// length runs past the end, which ends the datagram.
TEST(Z21Protocol, CombinedRecordsAreSplit) {
  const Bytes d = bytes("09 00 40 00 43 00 04 02 45 08 00 A1 00 B0 04 30 7B");
  const auto records = split(d.data(), d.size());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(parse(records[0]).kind, Kind::turnout);
  // The LocoNet record comes back whole, length and header included, since split only goes by the
  // lengths.
  EXPECT_EQ(hex(records[1]), "08 00 A1 00 B0 04 30 7B");
  // The first record takes 7 bytes; the second claims 9 but only 5 are left.
  const Bytes cut = bytes("07 00 40 00 61 01 60 09 00 40 00 43");
  EXPECT_EQ(split(cut.data(), cut.size()).size(), 1u);
  // A length of 0 gives no way forward to the next record, so even the intact one behind it is
  // dropped.
  const Bytes zero = bytes("00 00 40 00 07 00 40 00 61 01 60");
  EXPECT_TRUE(split(zero.data(), zero.size()).empty());
}

// Every record the station sends, cut anywhere or with its length bytes lying, is taken
// apart without reading past its end (the sanitizer build checks) and is never
// mistaken for a whole one.
TEST(Z21Protocol, CutRecordsAreNothing) {
  const char* records[] = {
      "08 00 10 00 40 E2 01 00",
      "0C 00 1A 00 01 02 00 00 43 01 00 00",
      "14 00 84 00 DC 00 00 00 DC 00 26 00 44 48 88 45 00 00 00 73",
      "15 00 40 00 EF 00 03 02 96 18 00 00 00 00 00 00 00 00 00 00 60",
      "0A 00 40 00 64 14 00 00 03 73",
  };
  for (const char* text : records) {
    const Bytes whole = bytes(text);
    // Stops short of the full size, because the whole record would rightly be accepted.
    for (size_t n = 0; n < whole.size(); ++n) {
      Bytes cut(whole.begin(), whole.begin() + static_cast<long>(n));
      EXPECT_TRUE(split(cut.data(), cut.size()).empty()) << text << " cut to " << n;
      if (n >= 4) {
        // With the length matching, split would no longer refuse the piece, so parse has to. The
        // low byte is enough, as these records are shorter than 256 bytes.
        cut[0] = static_cast<uint8_t>(n);  // the length made to fit
        EXPECT_EQ(parse(cut).kind, Kind::other) << text << " cut to " << n;
      }
    }
  }
}

TEST(Z21Protocol, PackFillsDatagramsUpToTheLimit) {
  std::vector<Bytes> records(300, xdrive(3, false, 0x96));  // 10 bytes each
  const auto datagrams = pack(records);
  // A record isn't divided between datagrams: 147 records of 10 bytes make 1470, so 300 go as 147,
  // 147 and 6, the last datagram holding 60 bytes.
  ASSERT_EQ(datagrams.size(), 3u);
  EXPECT_EQ(datagrams[0].size(), 1470u);
  EXPECT_EQ(split(datagrams[0].data(), datagrams[0].size()).size(), 147u);
  EXPECT_EQ(datagrams[2].size(), 60u);
}

TEST(Z21Protocol, Targets) {
  struct Case {
    const char* text;
    bool ok;
    const char* shown;
  };
  // Port 21105 is filled in when none is given. The brackets keep the colons of an IPv6 address
  // apart from the one before the port. A colon with no port after it, or port 0, is refused and
  // not replaced by the default.
  const Case cases[] = {
      {"192.168.0.111", true, "192.168.0.111:21105"},
      {"z21.local:21106", true, "z21.local:21106"},
      {"[::1]", true, "[::1]:21105"},
      {"[::1]:2000", true, "[::1]:2000"},
      {"", false, ""},
      {"/dev/ttyUSB0", false, ""},
      {"host:0", false, ""},
      {"host:", false, ""},
      {"ho st", false, ""},
  };
  for (const Case& c : cases) {
    // Both are made anew for each row, so a result or message left by an earlier row can't satisfy
    // this one.
    Target t;
    std::string why;
    EXPECT_EQ(parsetarget(c.text, t, why), c.ok) << c.text;
    if (c.ok)
      EXPECT_EQ(t.text, c.shown);
    else
      EXPECT_NE(why.find(c.text), std::string::npos) << why;
  }
}

}  // namespace
