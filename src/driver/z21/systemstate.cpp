/*
 * Decides whether a system state differs enough from the one last told to deserve a new line, and
 * formats that line for the operator.
 */
#include "driver/z21/systemstate.h"

#include <cstdio>
#include <cstdlib>

namespace z21 {

namespace {

constexpr int currentstep = 500;    // mA
constexpr int temperaturestep = 5;  // degrees C
constexpr int voltagestep = 1000;   // mV
constexpr uint8_t limits = statehot | statelowvoltage;

}  // namespace

bool worthtelling(const std::optional<SystemState>& told, const SystemState& now) {
  if (!told) return true;
  // The comparison is with the state passed as told: after 500 mA, 999 mA is not news but 1000 mA
  // is. A limit bit counts both when it appears and when it clears.
  return std::abs(now.maincurrent - told->maincurrent) >= currentstep ||
         std::abs(now.temperature - told->temperature) >= temperaturestep ||
         std::abs(now.supply - told->supply) >= voltagestep ||
         (now.centralex & limits) != (told->centralex & limits);
}

std::string describe(const SystemState& s) {
  char text[96];
  // Digits are cut, not rounded: 1239 mA shows as 1.23 A and 18590 mV as 18.5 V.
  std::snprintf(text, sizeof text, "Z21: main track %d.%02d A, %d C, %d.%d V", s.maincurrent / 1000,
                std::abs(s.maincurrent % 1000) / 10, s.temperature, s.supply / 1000,
                s.supply % 1000 / 100);
  std::string line = text;
  if (s.centralex & statehot) line += ", too hot";
  if (s.centralex & statelowvoltage) line += ", supply voltage too low";
  return line;
}

}  // namespace z21
