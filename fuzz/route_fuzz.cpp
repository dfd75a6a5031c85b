// Route scripts: any bytes as a script started with "r". Each step of the route takes
// at least one byte of it, so a route always ends, after at most one step a byte and
// the step that finds its end.
#include "harness.h"
#include "operate/loop.h"
#include "state/tables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Console console;
  fuzz::writefile("R.rot", fuzz::bytes(data, size));
  console.keys.text("rR\r");
  console.keys.idlepolls = int(size) + 8;
  size_t steps = 0;
  try {
    startup(fuzz::workdir() + "/vurida");
    pass();  // the prompt, "r" and the name: the route opens
    FUZZ_CHECK(route != nullptr);
    while (route) {
      FUZZ_CHECK(++steps <= size + 1);
      pass();
      console.checkscreen();
    }
  } catch (const fuzz::InputEnd&) {
    FUZZ_CHECK(!"the route ended");
  }
  return 0;
}
