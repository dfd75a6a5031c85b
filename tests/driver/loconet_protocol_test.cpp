// LocoNet's messages, the framing of the byte stream and the LbServer lines.
#include <gtest/gtest.h>

#include "driver/loconet/protocol.h"

namespace {

using namespace loconet;

// Reads hex pairs parted by one character, so the step of 3 skips the space: "83 7C" gives 0x83,
// 0x7C. A lone digit at the end is ignored and an empty string gives no bytes.
Bytes bytes(const std::string& hex) {
  Bytes b;
  for (size_t i = 0; i + 1 < hex.size(); i += 3)
    b.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return b;
}

// Data bytes carry seven bits, so larger values are split. Switch 199 is 1 x 128 + 71: 0x47, then
// 0x01 with 0x10 for ON; closed would add 0x20. CV 300 goes out as 299, 0x12B: the low seven bits
// are 0x2B, and CVH 0x12 holds bit 8 of the CV as 0x10 and the top bit of the value 255 as 0x02.
TEST(LocoNetProtocol, MessagesAsTheStationsTakeThem) {
  const struct {
    Bytes made;
    const char* wire;
  } cases[] = {
      {power(true), "83 7C"},
      {power(false), "82 7D"},
      {stopall(), "85 7A"},
      {requestslot(3), "BF 00 03 43"},
      {requestslot(42), "BF 00 2A 6A"},
      {nullmove(7), "BA 07 07 45"},
      {writestat1(7, 0x32), "B5 07 32 7F"},
      {writestat1(7, 0x10), "B5 07 10 5D"},
      {readslot(0), "BB 00 00 44"},
      {speed(7, 0x40), "A0 07 40 18"},
      {speed(7, 1), "A0 07 01 59"},
      {dirf(7, 0x30), "A1 07 30 69"},
      {switchrequest(0, true, true), "B0 00 30 7F"},
      {switchrequest(0, true, false), "B0 00 20 6F"},
      {switchrequest(0, false, false), "B0 00 00 4F"},
      {switchrequest(199, false, true), "B0 47 11 19"},
      {switchrequest(2047, true, true), "B0 7F 3F 0F"},
      {interfacemode(), "D3 10 00 00 00 3C"},
      {programtask(directwrite, 2, 6), "EF 0E 7C 6B 00 00 00 00 00 01 06 7F 7F 0E"},
      {programtask(directread, 1, 0), "EF 0E 7C 2B 00 00 00 00 00 00 00 7F 7F 49"},
      {programtask(pagedread, 29, 0), "EF 0E 7C 23 00 00 00 00 00 1C 00 7F 7F 5D"},
      {programtask(registerwrite, 1, 3), "EF 0E 7C 53 00 00 00 00 00 00 03 7F 7F 32"},
      {programtask(directwrite, 300, 255), "EF 0E 7C 6B 00 00 00 00 12 2B 7F 7F 7F 4F"},
      {programtask(opswrite, 3, 10, 3), "EF 0E 7C 67 00 00 03 00 00 02 0A 7F 7F 0E"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex(c.made), c.wire);
    // The last byte makes the XOR of the whole message 0xFF, as in 0x83 ^ 0x7C.
    EXPECT_TRUE(checksummed(c.made)) << c.wire;
  }
}

TEST(LocoNetProtocol, SlotReadsTakenApart) {
  const auto s = slotread(bytes("E7 0E 07 30 03 00 20 07 00 00 00 00 00 05"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->number, 7);
  EXPECT_EQ(s->address, 3);
  EXPECT_EQ(s->stat1 & usemask, inuse);
  EXPECT_EQ(s->dirf, 0x20);
  // A short address with 0x7D as its high byte; a long one.
  EXPECT_EQ(slotread(bytes("E7 0E 07 30 03 00 00 07 00 7D 00 00 00 58"))->address, 3);
  // The low seven bits come from the fifth byte and the high ones from the tenth: 7 x 128 + 0x68
  // (104) = 1000.
  EXPECT_EQ(slotread(bytes("E7 0E 07 30 68 00 00 07 00 07 00 00 00 49"))->address, 1000);
  // The programmer's: the value in CVH bit 1 and DATA7, the CV from CVH and CVL.
  const auto p = slotread(bytes("E7 0E 7C 6B 00 03 04 07 12 2B 7F 7F 7F 47"));
  ASSERT_TRUE(p);
  // CVH 0x12 and CVL 0x2B make 299, and CVs count from 1. Bit 1 of CVH adds 128 to the 0x7F of
  // DATA7, hence 255.
  EXPECT_EQ(p->cv, 300);
  EXPECT_EQ(p->value, 255);
  EXPECT_EQ(p->pcmd, directwrite);
  EXPECT_FALSE(slotread(bytes("E7 0D 07 30 03 00 00 07 00 00 00 00 25")));
}

// Slot speed 1 is the emergency stop, so running speeds move up by one and only 0 stays as it is.
TEST(LocoNetProtocol, SpeedBytes) {
  EXPECT_EQ(spdof(0), 0);
  EXPECT_EQ(spdof(-1), 1);
  EXPECT_EQ(spdof(1), 2);
  EXPECT_EQ(spdof(126), 127);
  for (int v = -1; v <= 126; ++v) EXPECT_EQ(valueof(spdof(v)), v);
}

// Whatever the cut of the stream: the whole messages with their checksum, and nothing
// of a message cut short, garbled or preceded by stray bytes.
TEST(LocoNetProtocol, FramerResynchronises) {
  // Only a message's first byte has its top bit set, so such a byte in the middle starts a new
  // message. The dropped count is of messages begun and given up, not of bytes: stray data bytes
  // before the first opcode leave it at 0.
  const struct {
    const char* stream;
    std::vector<std::string> out;
    size_t dropped;
  } cases[] = {
      {"83 7C A0 07 40 18", {"83 7C", "A0 07 40 18"}, 0},
      {"07 40 18 83 7C", {"83 7C"}, 0},                    // the tail of a lost one
      {"A0 07 83 7C", {"83 7C"}, 1},                       // cut short by a collision
      {"A0 07 40 19 82 7D", {"82 7D"}, 1},                 // a bad checksum
      {"E7 0E 07 30 03 B5 07 10 5D", {"B5 07 10 5D"}, 1},  // a slot read cut short
      {"E7 01 83 7C", {"83 7C"}, 1},                       // a length no message has
      {"E7 0E 07 30 03 00 00 07 00 00 00 00 00 25",
       {"E7 0E 07 30 03 00 00 07 00 00 00 00 00 25"},
       0},
  };
  for (const auto& c : cases) {
    const Bytes stream = bytes(c.stream);
    // Every piece size from single bytes to the whole stream, so a message split between two feeds
    // must be kept until its rest comes. Each size needs a new Framer, or leftover bytes and the
    // dropped count would carry over.
    for (size_t piece = 1; piece <= stream.size(); ++piece) {
      SCOPED_TRACE(std::string(c.stream) + " in pieces of " + std::to_string(piece));
      Framer f;
      std::vector<std::string> got;
      for (size_t i = 0; i < stream.size(); i += piece)
        f.feed(stream.data() + i, std::min(piece, stream.size() - i),
               [&](const Bytes& m) { got.push_back(hex(m)); });
      EXPECT_EQ(got, c.out);
      EXPECT_EQ(f.dropped(), c.dropped);
    }
  }
}

TEST(LocoNetProtocol, ServerLines) {
  EXPECT_EQ(sendline(power(true)), "SEND 83 7C\r\n");
  std::vector<std::string> lines;
  Lines l;
  // CR LF, LF alone and CR alone each end a line, and the blank line is not handed on.
  const std::string text = "VERSION JMRI Server 5.4\r\nRECEIVE 83 7C\n\nSENT OK\r";
  l.feed(text.data(), text.size(), [&](const std::string& s) { lines.push_back(s); });
  EXPECT_EQ(lines,
            (std::vector<std::string>{"VERSION JMRI Server 5.4", "RECEIVE 83 7C", "SENT OK"}));
  EXPECT_EQ(received("RECEIVE A0 2F 00 70"), bytes("A0 2F 00 70"));
  EXPECT_EQ(received("RECEIVE a0 2f 00 70"), bytes("A0 2F 00 70"));
  // No bytes at all, half a byte, three digits together, no space after the word, a digit that is
  // not hex, and lines of another kind.
  for (const char* bad : {"RECEIVE", "RECEIVE A0 2", "RECEIVE A0 2F0", "RECEIVEA0", "SENT OK",
                          "RECEIVE G0", "VERSION 1"})
    EXPECT_FALSE(received(bad)) << bad;
}

// A path is a serial device with an optional @BAUD, anything else a host with an optional port,
// 1234 if none is given. The brackets keep the colons of an IPv6 address apart from the one before
// the port.
TEST(LocoNetProtocol, Targets) {
  Target t;
  std::string why;
  ASSERT_TRUE(parsetarget("/dev/ttyACM0", t, why));
  EXPECT_TRUE(t.serial);
  EXPECT_EQ(t.baud, 57600);
  ASSERT_TRUE(parsetarget("/dev/ttyS0@19200", t, why));
  EXPECT_EQ(t.path, "/dev/ttyS0");
  EXPECT_EQ(t.baud, 19200);
  ASSERT_TRUE(parsetarget("192.168.0.20", t, why));
  EXPECT_EQ(t.text, "192.168.0.20:1234");
  ASSERT_TRUE(parsetarget("[::1]:4321", t, why));
  EXPECT_EQ(t.port, 4321);
  EXPECT_FALSE(parsetarget("", t, why));
  EXPECT_FALSE(parsetarget("host:x", t, why));
  EXPECT_EQ(why, "bad LocoNet server address (HOST[:PORT]): host:x");
}

}  // namespace
