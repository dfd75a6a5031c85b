/*
 * Turns records into fixed byte layouts and back, one field at a time at written-out offsets, so
 * neither the compiler's padding nor the machine's byte order reaches the image. Each pack has an
 * unpack that must use the same offsets; a change to one without the other misreads images already
 * saved. The callers supply buffers of the sizes in image.h, as no length is checked here.
 */
#include "state/image.h"

namespace {

// Little-endian 16- and 32-bit fields.
void put16(uint8_t* out, int16_t v) {
  // Going through the unsigned type keeps the bit pattern: -2 becomes FFFEh and is stored as FE
  // FF.
  const auto u = static_cast<uint16_t>(v);
  out[0] = static_cast<uint8_t>(u);
  out[1] = static_cast<uint8_t>(u >> 8);
}

void put32(uint8_t* out, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(u >> (8 * i));
}

// The bytes are joined as an int first, so FE FF gives 65534, which the cast turns back into -2.
int16_t get16(const uint8_t* in) { return static_cast<int16_t>(in[0] | in[1] << 8); }

int32_t get32(const uint8_t* in) {
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(in[i]) << (8 * i);
  return static_cast<int32_t>(u);
}

// A set one-bit field is 1 in the byte, -1 in the record.
uint8_t bit(int field, int pos) { return static_cast<uint8_t>((field != 0 ? 1 : 0) << pos); }

// With byte 5 (bits 0 and 2 set), positions 0 and 2 give -1 and position 1 gives 0.
int isset(uint8_t byte, int pos) { return (byte >> pos & 1) != 0 ? -1 : 0; }

void putflags(uint8_t* out, const int8_t (&flags)[5]) {
  for (int i = 0; i < 5; ++i) out[i] = static_cast<uint8_t>(flags[i]);
}

void getflags(const uint8_t* in, int8_t (&flags)[5]) {
  for (int i = 0; i < 5; ++i) flags[i] = static_cast<int8_t>(in[i]);
}

}  // namespace

void pack(const trinfo& t, uint8_t* out) {
  put16(out + 0, t.spmode);
  put16(out + 2, t.speed);
  // The three flags share one byte: active and inv set give 1 + 4 = 5. Bits 3 to 7 are written as
  // 0 and not looked at by unpack.
  out[4] = bit(t.active, 0) | bit(t.dir, 1) | bit(t.inv, 2);
  putflags(out + 5, t.flags);
  put16(out + 10, t.throttle);
}

void pack(const thinfo& t, uint8_t* out) {
  put16(out + 0, t.max);
  put16(out + 2, t.min);
  put16(out + 4, t.active);
  put16(out + 6, t.speed);
  put16(out + 8, t.lspeed);
  put16(out + 10, t.keyflag);
  put16(out + 12, t.lastkey);
  put16(out + 14, t.type);
  out[16] = bit(t.dir, 0);
  // The single flag byte at 16 puts this field at the odd offset 17; it fills 17 to 20, so nkeys
  // follows at 21.
  put32(out + 17, t.lastkeytime);
  put16(out + 21, t.nkeys);
  put16(out + 23, t.spmode);
  putflags(out + 25, t.flags);
}

void pack(const config& c, uint8_t* out) {
  put16(out + 0, c.quiet);
  put16(out + 2, c.mono);
  put16(out + 4, c.forceupdate);
  put16(out + 6, c.emergency);
  put16(out + 8, c.curdec);
  put16(out + 10, c.autoload);
  put16(out + 12, c.oldwritemode);
  put16(out + 14, c.refresh);
}

void pack(const fx& f, uint8_t* out) {
  put16(out + 0, f.loco);
  put16(out + 2, f.spd);
  put16(out + 4, f.dir);
  put16(out + 6, f.func);
}

void unpack(const uint8_t* in, trinfo& t) {
  t.spmode = get16(in + 0);
  t.speed = get16(in + 2);
  t.active = isset(in[4], 0);
  t.dir = isset(in[4], 1);
  t.inv = isset(in[4], 2);
  getflags(in + 5, t.flags);
  t.throttle = get16(in + 10);
}

void unpack(const uint8_t* in, thinfo& t) {
  t.max = get16(in + 0);
  t.min = get16(in + 2);
  t.active = get16(in + 4);
  t.speed = get16(in + 6);
  t.lspeed = get16(in + 8);
  t.keyflag = get16(in + 10);
  t.lastkey = get16(in + 12);
  t.type = get16(in + 14);
  t.dir = isset(in[16], 0);
  t.lastkeytime = get32(in + 17);
  t.nkeys = get16(in + 21);
  t.spmode = get16(in + 23);
  getflags(in + 25, t.flags);
}

void unpack(const uint8_t* in, config& c) {
  c.quiet = get16(in + 0);
  c.mono = get16(in + 2);
  c.forceupdate = get16(in + 4);
  c.emergency = get16(in + 6);
  c.curdec = get16(in + 8);
  c.autoload = get16(in + 10);
  c.oldwritemode = get16(in + 12);
  c.refresh = get16(in + 14);
}

void unpack(const uint8_t* in, fx& f) {
  f.loco = get16(in + 0);
  f.spd = get16(in + 2);
  f.dir = get16(in + 4);
  f.func = get16(in + 6);
}
