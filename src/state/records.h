#pragma once
// The records of the layout state. Their byte images (image.h) are the setup file.
#include <cstdint>

// One locomotive: 12 bytes.
class trinfo {
 public:
  trinfo();
  int16_t spmode;         // 1 = 14 steps, 2 = 28 steps
  int16_t speed;          // speed code: 0 stop, 2 emergency stop, 4-31 steps 1-28
  signed int active : 1;  // one-bit fields read as -1 when set
  signed int dir : 1;
  signed int inv : 1;
  int8_t flags[5];   // F1-F4, FL: 0 off, 1 on, 2 pulse wanted
  int16_t throttle;  // 0-7 hand throttles, 8 the keyboard throttle
  bool operator==(const trinfo&) const = default;
};

// One throttle: 30 bytes.
class thinfo {
 public:
  thinfo();
  int16_t max;
  int16_t min;
  int16_t active;
  int16_t speed;
  int16_t lspeed;
  int16_t keyflag;
  int16_t lastkey;
  int16_t type;  // 0 A, 1 B, 2 C, 10 the keyboard throttle
  signed int dir : 1;
  int32_t lastkeytime;
  int16_t nkeys;
  int16_t spmode;
  int8_t flags[5];
  bool operator==(const thinfo&) const = default;
};

// The settings: 16 bytes.
struct config {
  int16_t quiet = 1;
  int16_t mono = 0;
  int16_t forceupdate = 0;
  int16_t emergency = 0;
  int16_t curdec = -1;
  int16_t autoload = 0;
  int16_t oldwritemode = 2;
  int16_t refresh = 0;
  bool operator==(const config&) const = default;
};

// One function trigger: 8 bytes.
struct fx {
  int16_t loco = 0;
  int16_t spd = 0;
  int16_t dir = 0;
  int16_t func = 0;
  bool operator==(const fx&) const = default;
};

// Throttle types.
enum { TYPE_A = 0, TYPE_B = 1, TYPE_C = 2, TYPE_KEYBOARD = 10 };
