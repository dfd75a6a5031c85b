#pragma once
// The simulated command station, the default backend. It keeps the power mode, the
// locomotives it was told about, the accessory outputs, one decoder on the programming
// track, and the emergency report; the game port answers CAh and CBh.
//
// Results: AX = 0 for a call carried out, FFFFh for one it cannot carry out (unknown
// function, address out of range). Programming calls reach the decoder only in power
// mode 2 (service) and only while a decoder stands on the programming track. A verify
// answers 1 on a match and 0 otherwise, a scan the value. With the programming track
// unpowered (any other mode) every programming call fails with FFFFh. With no decoder
// on it, nothing acknowledges: writes change nothing (FFFFh), verifies answer 0 (no
// match), scans FFFFh (no value found).
#include <array>
#include <cstdint>
#include <functional>
#include <map>

#include "driver/gameport.h"
#include "driver/int70.h"
#include "driver/sim/decoder.h"

class SimStation : public Int70 {
 public:
  static constexpr int locos = 128;

  struct Loco {
    bool active = false;
    uint8_t speedmode = 0;
    uint8_t speed = 0;
    uint8_t dir = 0;
    std::array<uint8_t, 5> functions{};  // F1-F4, FL
  };

  explicit SimStation(GamePort& ports) : ports_(ports) {}

  void call(Regs& r) override;

  // Runs at the start of every reading of the game port (once in every operate pass)
  // and before every programming call; the control channel reads its commands there.
  std::function<void()> onpoll;

  // Reported from now until the track is next switched off.
  void emergency() { emergency_ = true; }
  // Whether a decoder stands on the programming track (it does at start).
  void setdecoder(bool present) { decoderpresent_ = present; }

  int mode() const { return mode_; }
  bool emergencyraised() const { return emergency_; }
  bool decoderpresent() const { return decoderpresent_; }
  const Loco& loco(int address) const { return locos_.at(address); }  // 0-127
  bool accessory(int adr, int id) const;
  Decoder& decoder() { return decoder_; }

 private:
  bool power(const Regs& r);
  bool locomotive(const Regs& r);
  bool setaccessory(const Regs& r);
  void program(Regs& r);
  uint8_t* locate(const Regs& r);

  GamePort& ports_;
  int mode_ = 0;
  bool emergency_ = false;
  bool decoderpresent_ = true;
  std::array<Loco, locos> locos_{};
  std::map<uint16_t, uint8_t> outputs_;  // accessory address -> bit per output 0-7
  Decoder decoder_;
};
