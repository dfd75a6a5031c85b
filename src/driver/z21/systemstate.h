#pragma once
// The station's system state as the operator sees it: told when it first comes, and
// again only when it changes beyond a threshold or reaches a limit, not every second.
#include <optional>
#include <string>

#include "driver/z21/protocol.h"

namespace z21 {

// Whether now is worth telling after told (nothing told yet: always).
bool worthtelling(const std::optional<SystemState>& told, const SystemState& now);
// "Z21: main track 0.22 A, 38 C, 18.5 V", with the limits reached.
std::string describe(const SystemState& s);

}  // namespace z21
