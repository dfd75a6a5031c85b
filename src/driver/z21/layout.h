#pragma once
// What the console asked of a Z21 station for its locomotives, kept so that speed and
// direction travel together in one drive record and so that everything can be sent
// again after the station restarted.
#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "driver/int70.h"
#include "driver/z21/protocol.h"

namespace z21 {

class Layout {
 public:
  static constexpr int locos = 128;

  struct Loco {
    bool registered = false;
    uint8_t code = 0;
    bool forward = false;
    bool told = false;                // a speed or direction was sent
    std::array<bool, 5> functions{};  // F1-F4, FL
  };

  // Whether a locomotive runs at 14 speed steps, where the light rides in bit 0 of its
  // speed code; the console's own locomotive table knows. None: 28 steps.
  std::function<bool(int address)> fourteen;

  // The records for one call of 0Ah-0Dh or 1Fh to a locomotive 1-127; nothing for a
  // call whose arguments the station cannot take. purge: the station can forget a
  // locomotive (1.43 and later).
  std::optional<std::vector<Bytes>> command(const Regs& r, bool purge);

  // The registered locomotives: their subscriptions, speeds and switched-on functions.
  std::vector<Bytes> replay() const;
  std::vector<Bytes> subscriptions() const;

  // Whether the station runs a locomotive the console drives otherwise than the
  // console last told it: another throttle has taken it.
  bool runsotherwise(const LocoInfo& info) const;
  // Takes what the station runs as what the console told it, so that the console's
  // panel following it sends nothing back: the speed code as the console's own, at
  // the locomotive's steps (2 for an emergency stop, the light in bit 0 at 14).
  int follow(const LocoInfo& info);

  // Whether the console controls any locomotive.
  bool anyregistered() const;
  // Whether the console has stopped a locomotive (or released it).
  bool stopped(int address) const;

  const Loco& loco(int address) const { return locos_.at(address); }

 private:
  Bytes drive(int address) const;
  bool isfourteen(int address) const { return fourteen && fourteen(address); }

  std::array<Loco, locos> locos_{};
};

// The station's function number for the console's: 0-3 are F1-F4, 4 is the light F0.
int functionnumber(int function);

}  // namespace z21
