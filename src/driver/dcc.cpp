#include "driver/dcc.h"

#include "driver/int70.h"
#include "platform/conio.h"

namespace {

// Issues function ah with the registers given; AX as the driver's signed 16-bit int.
int16_t issue(uint8_t ah, Regs& r) {
  r.setah(ah);
  int70(r);
  return static_cast<int16_t>(r.ax);
}

int16_t issue(uint8_t ah, Regs&& r) { return issue(ah, r); }

uint8_t byte(char c) { return static_cast<uint8_t>(c); }

Regs al(uint8_t v) {
  Regs r;
  r.setal(v);
  return r;
}

Regs albl(uint8_t a, uint8_t b) {
  Regs r = al(a);
  r.setbl(b);
  return r;
}

Regs bl(uint8_t v) {
  Regs r;
  r.setbl(v);
  return r;
}

// The programming calls: BX = CV, AL = value or scan hint.
Regs cv(int CV, char value) {
  Regs r = al(byte(value));
  r.bx = static_cast<uint16_t>(CV);
  return r;
}

// CAh on the game port at addr: four readings from throttles, the buttons as the result.
int readport(int addr, int16_t* throttles) {
  dccsetjoyaddr(addr);
  Regs r;
  issue(0xCA, r);
  throttles[0] = static_cast<int16_t>(r.ax);
  throttles[1] = static_cast<int16_t>(r.bx);
  throttles[2] = static_cast<int16_t>(r.cx);
  throttles[3] = static_cast<int16_t>(r.dx);
  return r.si & 0x0F;
}

}  // namespace

void dccmode(char mode) { issue(0x00, al(byte(mode))); }

// Speed mode 1 is sent as 2.
int dccactivate(char speedmode, char address) {
  return issue(0x0A, albl(speedmode == 1 ? 2 : byte(speedmode), byte(address)));
}

int dccdeactivate(char address) { return issue(0x0B, bl(byte(address))); }

int dccsetspeed(char speed, char address) { return issue(0x0C, albl(byte(speed), byte(address))); }

// The one-bit signed direction field reads 0 or -1; a set bit always goes as FFh.
int dccsetdir(char dir, char address) {
  return issue(0x0D, albl(dir ? 0xFF : 0x00, byte(address)));
}

int dccsetfunction(char value, char function, char address) {
  Regs r = albl(byte(value), byte(address));
  r.setcl(byte(function));
  return issue(0x1F, r);
}

int dccsetacc(int adr, char id, char op) {
  Regs r = al(byte(op));
  r.bx = static_cast<uint16_t>(adr);
  r.setcl(byte(id));
  return issue(0x21, r);
}

int dccwritereg(char reg, char val) {
  const int ax = issue(0x32, albl(byte(val), byte(reg)));
  delay(250);
  return ax;
}

int dccwriteDCV(int CV, char val) { return issue(0x33, cv(CV, val)); }
int dccverifyDCV(int CV, char val) { return issue(0x35, cv(CV, val)); }
int dccscanDCVhint(int CV, char hint) { return issue(0x36, cv(CV, hint)); }
int dccverifyCV(int CV, char val) { return issue(0x37, cv(CV, val)); }
int dccscanPCVhint(int CV, char hint) { return issue(0x38, cv(CV, hint)); }
int dccwritePCV(int CV, char val) { return issue(0x39, cv(CV, val)); }
int dccverifyPCV(int CV, char val) { return issue(0x3A, cv(CV, val)); }
int dccscanPRCVhint(int CV, char hint) { return issue(0x3B, cv(CV, hint)); }

void OTWrite(unsigned char loco, unsigned int reg, char data) {
  Regs r = al(byte(data));
  r.bx = static_cast<uint16_t>(reg);
  r.setcl(loco);
  issue(0x3C, r);
}

int dcccheckemerg() { return issue(0xC9, bl(2)) == 0 ? 1 : 0; }

int dccreadthrottles(int16_t* throttles) {
  const int first = readport(0x201, throttles);
  const int second = readport(0x208, throttles + 4);
  return second * 16 + first;
}

void dccsetjoyaddr(int addr) {
  Regs r;
  r.dx = static_cast<uint16_t>(addr);
  issue(0xCB, r);
}
