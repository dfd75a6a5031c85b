#pragma once
// The layout as the page shows it, read from the tables and the console's screen: each
// part a JSON value, so that a page is sent a part again only when it changed.
#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "operate/console.h"

namespace web {

using nlohmann::json;

// The status line: "Emergency" while the emergency holds, else "Track on" when the
// track is powered (power 1) and "Track off" otherwise.
std::string trackstate(int power);

// The nine throttles as the panel has them, one object a row:
//   {"number":1,"type":"A","state":"active"|"unplugged"|"unavailable","emergency":false,
//    "step":12,"forward":true,"functions":[F1,F2,F3,F4,FL],"locos":[3,-5]}
// A hand throttle that a remote controller holds has the phones' type "W".
json throttlerows();

// The console window's cells (character, attribute), row by row.
using ConsoleCells = std::array<uint8_t, (CONSOLE_RIGHT - CONSOLE_LEFT + 1) *
                                             (CONSOLE_BOTTOM - CONSOLE_TOP + 1) * 2>;
ConsoleCells consolecells();

// The console window's lines, top to bottom, without the blank ones.
std::vector<std::string> consolelines();

// A message as text; text that is not UTF-8 is replaced, never refused.
std::string text(const json& message);

}  // namespace web
