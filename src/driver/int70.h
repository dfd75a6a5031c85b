#pragma once
// The resident command-station driver on software interrupt 70h.
#include <cstdint>

struct Regs {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0;

  uint8_t ah() const { return ax >> 8; }
  uint8_t al() const { return ax & 0xFF; }
  uint8_t bl() const { return bx & 0xFF; }
  uint8_t cl() const { return cx & 0xFF; }
  void setah(uint8_t v) { ax = static_cast<uint16_t>((ax & 0x00FF) | (v << 8)); }
  void setal(uint8_t v) { ax = static_cast<uint16_t>((ax & 0xFF00) | v); }
  void setbl(uint8_t v) { bx = static_cast<uint16_t>((bx & 0xFF00) | v); }
  void setcl(uint8_t v) { cx = static_cast<uint16_t>((cx & 0xFF00) | v); }
};

// A station backend: carries out one driver call, the function code in AH.
class Int70 {
 public:
  virtual ~Int70() = default;
  virtual void call(Regs& r) = 0;
};

// The backend that the dcc wrappers reach; main or a test sets it, with whatever wraps
// it (the trace, the remote controllers' watch) in front.
void setdriver(Int70* driver);
Int70* driver();

// Issues one call to the backend. Only the dcc wrappers call it.
void int70(Regs& r);
