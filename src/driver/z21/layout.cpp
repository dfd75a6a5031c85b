/*
 * Keeps one entry per locomotive and turns driver calls into station records from it. A call
 * changes the entry first and builds its records afterwards, because a drive record is always made
 * from the whole entry. Station reports go the other way: runsotherwise compares one with the
 * entry, and follow writes it in. After a restart, replay rebuilds the records from the same
 * entries.
 */
#include "driver/z21/layout.h"

#include <algorithm>

namespace z21 {

// The console's 4 becomes F0, and 0 to 3 become F1 to F4.
int functionnumber(int function) { return function == 4 ? 0 : function + 1; }

Bytes Layout::drive(int address) const {
  const Loco& l = locos_[address];
  const bool fourteen = isfourteen(address);
  return xdrive(address, fourteen, drivebyte(l.code, fourteen, l.forward));
}

// A locomotive that is not registered keeps what it is told without reaching the
// track, so that the station refreshes only the locomotives under control.
std::optional<std::vector<Bytes>> Layout::command(const Regs& r, bool purge) {
  const int a = r.bl();
  // No value means the call is refused; an empty list means it is accepted with nothing to send.
  if (a == 0 || a >= locos) return std::nullopt;
  Loco& l = locos_[a];
  std::vector<Bytes> records;
  switch (r.ah()) {
    case 0x0A:
      l.registered = true;
      return std::vector<Bytes>{xgetloco(a)};
    case 0x0B:
      // The station refreshes the last speed for ever: stop it, then let it go.
      l = Loco{.forward = l.forward};
      records.push_back(drive(a));
      if (purge) records.push_back(xpurge(a));
      // Returned here because the entry is no longer registered, and the check at the end would
      // drop the stop.
      return records;
    case 0x0C:
      if (r.al() > 31) return std::nullopt;
      l.code = r.al();
      l.told = true;
      records.push_back(drive(a));
      // The light is a function of its own at the station, so it is sent only when bit 0 changes:
      // code 7 after code 6 adds F0 on, code 9 after that does not.
      if (isfourteen(a) && l.functions[4] != (l.code & 1)) {
        l.functions[4] = l.code & 1;
        records.push_back(xfunction(a, 0, l.functions[4]));
      }
      break;
    case 0x0D:
      l.forward = r.al() != 0;
      l.told = true;
      records.push_back(drive(a));
      break;
    case 0x1F:
      if (r.cl() > 4) return std::nullopt;
      l.functions[r.cl()] = r.al() != 0;
      records.push_back(xfunction(a, functionnumber(r.cl()), r.al() != 0));
      break;
    default:
      return std::nullopt;
  }
  // The entry keeps the change; only the records are dropped.
  if (!l.registered) records.clear();
  return records;
}

bool Layout::runsotherwise(const LocoInfo& info) const {
  if (info.address <= 0 || info.address >= locos) return false;
  const Loco& l = locos_[info.address];
  // Until a speed or direction was told, there is nothing to compare the report with.
  if (!l.registered || !l.told) return false;
  const bool fourteen = isfourteen(info.address);
  const int steps = fourteen ? 14 : 28;
  const int step = drivestep(drivebyte(l.code, fourteen, l.forward), steps);
  // A stop is a stop: the station's stop of everything reports the emergency stops the
  // console sent as plain stops.
  const bool stopped = info.speed <= 0 && step <= 0;
  // Between two stops the step mode does not count, only the direction.
  if (stopped) return info.forward != l.forward;
  return info.steps != steps || info.speed != step || info.forward != l.forward;
}

bool Layout::anyregistered() const {
  return std::any_of(locos_.begin(), locos_.end(), [](const Loco& l) { return l.registered; });
}

bool Layout::stopped(int address) const {
  const Loco& l = locos_.at(address);
  const bool fourteen = isfourteen(address);
  return drivestep(drivebyte(l.code, fourteen, l.forward), fourteen ? 14 : 28) <= 0;
}

namespace {

// A running step of one step mode as the nearest of another, never 0.
int rescale(int step, int from, int to) {
  // Rounds to the nearest step: 1 of 126 at 28 steps gives 0, which the clamp lifts to 1 so that a
  // running locomotive does not appear stopped.
  if (from == to) return step;
  return std::clamp((step * to + from / 2) / from, 1, to);
}

}  // namespace

// The address is not checked here; it must be 1-127, as runsotherwise ensures when asked first.
int Layout::follow(const LocoInfo& info) {
  Loco& l = locos_[info.address];
  const bool fourteen = isfourteen(info.address);
  const int steps = info.steps == 128 ? 126 : info.steps;
  int code = info.speed == 0 ? 0 : 2;
  // At 14 steps, step 7 gives code 16, or 17 with the light on; at 28, step 10 gives 13.
  if (info.speed > 0 && fourteen)
    code = (rescale(info.speed, steps, 14) + 1) * 2;
  else if (info.speed > 0)
    code = rescale(info.speed, steps, 28) + 3;
  for (int j = 0; j < 4; ++j) l.functions[j] = info.functions & (2u << j);
  l.functions[4] = info.functions & 1;
  if (fourteen && l.functions[4]) code |= 1;
  l.code = static_cast<uint8_t>(code);
  l.forward = info.forward;
  l.told = true;
  return code;
}

std::vector<Bytes> Layout::subscriptions() const {
  std::vector<Bytes> records;
  for (int a = 1; a < locos; ++a)
    if (locos_[a].registered) records.push_back(xgetloco(a));
  return records;
}

std::vector<Bytes> Layout::replay() const {
  std::vector<Bytes> records = subscriptions();
  for (int a = 1; a < locos; ++a) {
    const Loco& l = locos_[a];
    if (!l.registered) continue;
    // A locomotive only registered gets no drive record, so its speed at the station is not
    // overwritten with the entry's initial stop.
    if (l.told) records.push_back(drive(a));
    for (int j = 0; j < 5; ++j)
      if (l.functions[j]) records.push_back(xfunction(a, functionnumber(j), true));
  }
  return records;
}

}  // namespace z21
