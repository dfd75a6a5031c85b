// The operate loop and its dialogs: any keys, with the sim station behind the driver,
// until the keys run out or the operator quits; then the quit sequence. Besides the
// ranges that keys alone can make of the tables, the station must hold what the tables
// say once the locomotives have been updated after each pass: every locomotive active
// or not as its record, with its speed code, direction and functions; and the quit
// leaves the track switched off. The safety promise as the station sees it: after an
// emergency every locomotive there stands, the broadcast address at the stop code, each
// emergency of the run; and after the emergency, nothing runs that no key moved since.
#include "harness.h"
#include "operate/locoupdate.h"
#include "operate/loop.h"
#include "state/tables.h"

namespace {

// What keys alone can make of the tables.
void checktables() {
  for (const trinfo& l : locos) {
    FUZZ_CHECK(l.throttle >= 0 && l.throttle < NTHROTTLES);
    FUZZ_CHECK(l.speed >= 0 && l.speed <= 31);
    for (int8_t f : l.flags) FUZZ_CHECK(f >= 0 && f <= 2);
  }
  FUZZ_CHECK(functhrottle >= -1 && functhrottle < NTHROTTLES);
  FUZZ_CHECK(funcpos >= 0 && funcpos < 5);
}

// The code a locomotive's speed goes to the station as: at 14 steps the light rides in
// bit 0.
int code(const trinfo& l) {
  return l.spmode == 1 ? (l.speed & 0x1E) + (l.flags[4] != 0 ? 1 : 0) : l.speed & 0xFF;
}

// The station against the tables, while it drives the main track.
void checkstation(const SimStation& sim) {
  if (sim.mode() != 1) return;
  for (int i = 0; i < NLOCOS; ++i) {
    const trinfo& l = locos[i];
    const SimStation::Loco& told = sim.loco(i);
    FUZZ_CHECK(told.active == (l.active != 0));
    FUZZ_CHECK(told.speed == code(l));
    FUZZ_CHECK((told.dir != 0) == (l.dir != 0));
    for (int j = 0; j < 5; ++j) FUZZ_CHECK((told.functions[size_t(j)] != 0) == (l.flags[j] != 0));
  }
}

// A locomotive at the station runs: its speed code is a running step.
bool runs(const SimStation::Loco& l) { return (l.speed & 0x1E) >= 4; }

// What the emergency left standing at the station: each locomotive stands until a key
// moves it again, that is until its record's speed is a running code once more.
struct Stops {
  bool held[NLOCOS] = {};

  void check(const SimStation& sim) {
    if (c.emergency) {
      FUZZ_CHECK(sim.loco(0).active && sim.loco(0).speed == 2);  // the stop of everything
      for (int i = 0; i < NLOCOS; ++i) {
        FUZZ_CHECK(!runs(sim.loco(i)));
        held[i] = true;
      }
      return;
    }
    for (int i = 0; i < NLOCOS; ++i) {
      if (held[i] && (locos[i].speed & 0x1E) >= 4) held[i] = false;  // moved since
      if (held[i]) FUZZ_CHECK(!runs(sim.loco(i)));
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Console console;
  console.keys.type(fuzz::bytes(data, size));
  Stops stops;
  try {
    startup(fuzz::workdir() + "/vurida");
    while (pass()) {
      console.checkscreen();
      checktables();
      updatelocos();  // what the next pass sends first, now
      checkstation(console.sim);
      stops.check(console.sim);
    }
  } catch (const fuzz::InputEnd&) {
  }
  quit();
  checktables();
  FUZZ_CHECK(console.sim.mode() == 0);
  return 0;
}
