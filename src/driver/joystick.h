#pragma once
// Hand throttles from Linux joysticks and gamepads (/dev/input/js*): the device's first
// axis is the lever of one game-port input, scaled to a reading of 0-255, and its first
// button is that input's button line. The input reads 256 (nothing plugged in) while
// the device is gone; it is opened again at most once a second until it comes back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "driver/gameport.h"

class Joystick {
 public:
  static constexpr int64_t retryms = 1000;
  static constexpr size_t eventsize = 8;  // one js_event record

  // Drives input 0-7 of ports.
  Joystick(GamePort& ports, int input) : ports_(ports), input_(input) {}
  ~Joystick();
  Joystick(const Joystick&) = delete;
  Joystick& operator=(const Joystick&) = delete;

  // Opens path for reading without blocking and plugs the input in with the lever in
  // the middle until the device reports its state. False, with the reason in why, when
  // path cannot be opened or is no joystick (nor a FIFO carrying js_event records).
  bool open(const std::string& path, std::string& why);
  bool connected() const { return fd_ >= 0; }
  // Readable when an event came; -1 while gone, and while the levers' news rests
  // (platform::inputsheld) for the pass that takes it at the track's pace.
  int fd() const;

  // Takes every event that has arrived, without blocking. End of file or a read error
  // means the device went away.
  void poll();

  // An axis value (-32767 to 32767) as a lever reading 0-255.
  static uint16_t reading(int16_t axis);

 private:
  bool attach(std::string& why);
  bool retry();
  bool readevents();
  void take(const unsigned char* record);
  void lose();

  GamePort& ports_;
  int input_;
  std::string path_;
  int fd_ = -1;
  int64_t lostat_ = 0;  // msecs() when the device went away
  unsigned char pending_[eventsize] = {};
  size_t have_ = 0;  // bytes of a record that arrived in part
};
