// Byte images of the records and the initial content of the tables.
#include "state/image.h"

#include <gtest/gtest.h>

#include <vector>

#include "state/tables.h"

namespace {

using bytes = std::vector<uint8_t>;

// size must be at least the record's packed size, because pack() is not told the buffer's length.
template <typename Record>
bytes image(const Record& r, size_t size) {
  bytes out(size, 0xAA);  // a byte left unwritten would show as AA
  pack(r, out.data());
  return out;
}

// Packs to 2 + 2 + 1 + 5 + 2 = 12 bytes. active and inv are bits 0 and 2 of the fifth byte, giving
// 05, and the first and last of the flags are set to show where that block begins and ends.
trinfo exampleloco() {
  trinfo t;
  t.spmode = 1;
  t.speed = 13;
  t.active = -1;
  t.inv = -1;
  t.flags[0] = 1;
  t.flags[4] = 1;
  t.throttle = 8;
  return t;
}

// Neighbouring fields have different values, so swapped fields would show. min = -2 packs to FE
// FF, and the digits of lastkeytime show the byte order: 44 33 22 11, lowest first.
thinfo examplethrottle() {
  thinfo t;
  t.max = 0x0102;
  t.min = -2;
  t.active = 1;
  t.speed = 31;
  t.lspeed = 30;
  t.keyflag = 7;
  t.lastkey = 1;
  t.type = TYPE_C;
  t.dir = -1;
  t.lastkeytime = 0x11223344;
  t.nkeys = 5;
  t.spmode = 1;
  for (int i = 0; i < 5; ++i) t.flags[i] = static_cast<int8_t>(i % 2);
  return t;
}

fx examplefx() {
  fx f;
  f.loco = 127;
  f.spd = 31;
  f.dir = 2;
  f.func = -1;
  return f;
}

struct ImageCase {
  const char* name;
  bytes packed;
  bytes expected;
};

// The setup file is made of such images back to back, so a changed byte here would make existing
// setup files read wrongly. The single dir byte puts lastkeytime at the odd offset 17, with no
// padding.
TEST(RecordImage, BytesAreFixed) {
  const ImageCase cases[] = {
      {"trinfo example",
       image(exampleloco(), trinfosize),
       {0x01, 0x00, 0x0D, 0x00, 0x05, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00}},
      {"trinfo fresh",
       image(trinfo{}, trinfosize),
       {0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {"config initial",
       image(config{}, configsize),
       {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x02, 0x00, 0x00,
        0x00}},
      {"thinfo packed, lastkeytime at 17",
       image(examplethrottle(), thinfosize),
       {0x02, 0x01, 0xFE, 0xFF, 0x01, 0x00, 0x1F, 0x00, 0x1E, 0x00, 0x07, 0x00, 0x01, 0x00, 0x02,
        0x00, 0x01, 0x44, 0x33, 0x22, 0x11, 0x05, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00}},
      {"thinfo fresh", image(thinfo{}, thinfosize), {0, 0, 0, 0,    0, 0, 0, 0, 0, 0,
                                                     0, 0, 0, 0,    0, 0, 0, 0, 0, 0,
                                                     0, 0, 0, 0x02, 0, 0, 0, 0, 0, 0}},
      {"fx", image(examplefx(), fxsize), {0x7F, 0x00, 0x1F, 0x00, 0x02, 0x00, 0xFF, 0xFF}},
  };
  for (const auto& k : cases) EXPECT_EQ(k.packed, k.expected) << k.name;
}

// The three truth values share byte 4: active is 01, dir 02 and inv 04, so all three give 07.
TEST(RecordImage, BitByteOfTrinfo) {
  struct Case {
    int active, dir, inv;
    uint8_t byte;
  };
  const Case cases[] = {
      {0, 0, 0, 0x00}, {-1, 0, 0, 0x01}, {0, -1, 0, 0x02}, {0, 0, -1, 0x04}, {-1, -1, -1, 0x07}};
  for (const auto& k : cases) {
    trinfo t;
    t.active = k.active;
    t.dir = k.dir;
    t.inv = k.inv;
    EXPECT_EQ(image(t, trinfosize)[4], k.byte) << k.active << k.dir << k.inv;
  }
}

// A set bit comes back as -1, not 1, so code comparing with 1 would miss it. For a hand throttle,
// dir is bit 0 of byte 16.
TEST(RecordImage, SetBitReadsMinusOne) {
  trinfo t;
  unpack(bytes{0x01, 0x00, 0x0D, 0x00, 0x07, 0, 0, 0, 0, 0, 0, 0}.data(), t);
  EXPECT_EQ(t.active, -1);
  EXPECT_EQ(t.dir, -1);
  EXPECT_EQ(t.inv, -1);
  thinfo h;
  bytes in(thinfosize, 0);
  in[16] = 0x01;
  unpack(in.data(), h);
  EXPECT_EQ(h.dir, -1);
}

TEST(RecordImage, UnpackIgnoresUnusedBits) {
  trinfo t;
  // FA has bit 1 set but not bits 0 and 2, so just dir is true; the upper five bits are dropped
  // and packing again gives 02.
  unpack(bytes{0, 0, 0, 0, 0xFA, 0, 0, 0, 0, 0, 0, 0}.data(), t);  // 1111 1010
  EXPECT_EQ(t.active, 0);
  EXPECT_EQ(t.dir, -1);
  EXPECT_EQ(t.inv, 0);
  EXPECT_EQ(image(t, trinfosize)[4], 0x02);

  thinfo h;
  bytes in(thinfosize, 0);
  in[16] = 0xFE;
  unpack(in.data(), h);
  EXPECT_EQ(h.dir, 0);
  in[16] = 0xFF;
  unpack(in.data(), h);
  EXPECT_EQ(h.dir, -1);
  EXPECT_EQ(image(h, thinfosize)[16], 0x01);
}

TEST(RecordImage, UnpackGivesBackWhatWasPacked) {
  const auto roundtrip = [](const auto& record, size_t size) {
    // The copy only supplies the type without const; it is emptied before unpacking, so a field
    // that unpack() misses cannot pass with its old value.
    auto back = record;
    back = {};
    unpack(image(record, size).data(), back);
    return back;
  };
  EXPECT_EQ(roundtrip(exampleloco(), trinfosize), exampleloco());
  EXPECT_EQ(roundtrip(examplethrottle(), thinfosize), examplethrottle());
  config changed;
  changed.curdec = 10;
  changed.refresh = 1;
  changed.quiet = 0;
  EXPECT_EQ(roundtrip(changed, configsize), changed);
  EXPECT_EQ(roundtrip(examplefx(), fxsize), examplefx());
}

// The tables are shared by the tests of one program, so this holds only if earlier ones put back
// what they changed.
TEST(Tables, FreshHandThrottlesAreUncalibratedTypeAInReverse) {
  for (int i = 0; i < NTHROTTLES; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(throttle[i].max, 0);
    EXPECT_EQ(throttle[i].min, 0);
    EXPECT_EQ(throttle[i].type, TYPE_A);
    EXPECT_EQ(throttle[i].speed, 0);
    EXPECT_EQ(throttle[i].dir, 0);
    EXPECT_EQ(throttle[i].active, 0);
    EXPECT_EQ(throttle[i].spmode, 2);
    // Comparing the packed images covers the fields not named above.
    EXPECT_EQ(image(throttle[i], thinfosize), image(thinfo{}, thinfosize));
  }
}

TEST(Tables, FreshLocosAreInactiveAt28StepsOnThrottle1) {
  for (int i = 0; i < NLOCOS; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(locos[i].spmode, 2);
    EXPECT_EQ(locos[i].speed, 0);
    EXPECT_EQ(locos[i].active, 0);
    EXPECT_EQ(locos[i].dir, 0);
    EXPECT_EQ(locos[i].inv, 0);
    EXPECT_EQ(locos[i].throttle, 0);
    EXPECT_EQ(image(locos[i], trinfosize), image(trinfo{}, trinfosize));
  }
}

TEST(Tables, OtherTablesStartEmpty) {
  EXPECT_EQ(c, config{});
  EXPECT_EQ(image(c, configsize), image(config{}, configsize));
  for (int16_t reading : throttles) EXPECT_EQ(reading, 0);
  for (const fx& f : sfx) EXPECT_EQ(f, fx{});
  EXPECT_EQ(numfx, 0);
  EXPECT_EQ(functhrottle, -1);
  EXPECT_EQ(funcpos, 0);
  EXPECT_EQ(functime, 0);
  EXPECT_EQ(route, nullptr);
}

}  // namespace
