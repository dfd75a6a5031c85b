#pragma once
// The eight game-port inputs that the driver reads with CAh after CBh selected a port:
// 201h holds inputs 0-3, 208h inputs 4-7. Each input has a reading (0-65535, 256 when
// nothing is plugged in) and a button line. Whatever moves an input (the sim control
// channel, joysticks) calls the setters; whatever answers the driver (any station
// backend) hands CAh and CBh to answer().
#include <array>
#include <cstdint>
#include <functional>

#include "driver/int70.h"

class GamePort {
 public:
  static constexpr int inputs = 8;
  static constexpr uint16_t unplugged = 256;

  // Inputs are numbered 0-7; a number outside that range is ignored.
  void setreading(int input, uint16_t reading);
  void unplug(int input) { setreading(input, unplugged); }
  void setbutton(int input, bool pressed);

  uint16_t reading(int input) const;
  bool button(int input) const;

  // CBh: DX selects the port; CAh: AX, BX, CX, DX the four readings of the selected
  // port, SI its buttons in bits 0-3. True when r was one of these two calls.
  bool answer(Regs& r);
  // CBh selecting 201h: the start of a reading of all eight inputs, once in every
  // operate pass and in every reading of the calibration. Backends poll their input
  // sources (the sim control channel) there.
  static bool startsreading(const Regs& r) { return r.ah() == 0xCB && r.dx == 0x201; }

  // Runs before CAh is answered, behind whichever backend hands the call here: inputs
  // that follow a device (joysticks) take its latest events there.
  std::function<void()> onread;

 private:
  static bool valid(int input) { return input >= 0 && input < inputs; }
  void read(Regs& r) const;

  std::array<uint16_t, inputs> readings_{unplugged, unplugged, unplugged, unplugged,
                                         unplugged, unplugged, unplugged, unplugged};
  std::array<bool, inputs> buttons_{};
  int first_ = 0;  // first input of the selected port; -1 for an address with no port
};
