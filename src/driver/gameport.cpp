#include "driver/gameport.h"

// What a moved input starts asks for its own passes: the throttle step for the
// filter's second reading and what it accepted, the tick count for a timed press.
void GamePort::setreading(int input, uint16_t reading) {
  if (valid(input)) readings_[input] = reading;
}

void GamePort::setbutton(int input, bool pressed) {
  if (valid(input)) buttons_[input] = pressed;
}

uint16_t GamePort::reading(int input) const { return valid(input) ? readings_[input] : unplugged; }

bool GamePort::button(int input) const { return valid(input) && buttons_[input]; }

bool GamePort::answer(Regs& r) {
  switch (r.ah()) {
    case 0xCB:
      first_ = r.dx == 0x201 ? 0 : r.dx == 0x208 ? 4 : -1;
      r.ax = 0;
      return true;
    case 0xCA:
      if (onread) onread();
      read(r);
      return true;
    default:
      return false;
  }
}

// A port address that holds no port reads as four empty inputs without buttons.
void GamePort::read(Regs& r) const {
  uint16_t* out[4] = {&r.ax, &r.bx, &r.cx, &r.dx};
  r.si = 0;
  for (int j = 0; j < 4; ++j) {
    const int input = first_ < 0 ? -1 : first_ + j;
    *out[j] = reading(input);
    if (button(input)) r.si |= static_cast<uint16_t>(1u << j);
  }
}
