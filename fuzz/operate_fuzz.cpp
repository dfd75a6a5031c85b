// The operate loop and its dialogs: any keys, with the sim station behind the driver,
// until the keys run out or the operator quits; then the quit sequence.
#include "harness.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Console console;
  console.keys.type(fuzz::bytes(data, size));
  try {
    startup(fuzz::workdir() + "/vurida");
    while (pass()) {
      console.checkscreen();
      checktables();
    }
  } catch (const fuzz::InputEnd&) {
  }
  quit();
  checktables();
  return 0;
}
