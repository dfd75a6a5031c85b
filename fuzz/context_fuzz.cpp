// The context file: any bytes as function triggers. At most the table's triggers are
// taken, and the keyboard throttle then drives the first trigger's locomotive through
// every step, up and down, so that the triggers fire.
#include <string>

#include "harness.h"
#include "operate/loop.h"
#include "platform/keyboard.h"
#include "state/setupfile.h"
#include "state/tables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Console console;
  const std::string program = fuzz::workdir() + "/vurida";
  fuzz::writefile(program + ".CTX", fuzz::bytes(data, size));
  loadcontext(program + ".CTX");
  FUZZ_CHECK(numfx >= 0 && numfx <= NFX);
  const int loco = numfx > 0 && sfx[0].loco > 0 && sfx[0].loco < NLOCOS ? sfx[0].loco : 3;
  console.keys.text("l" + std::to_string(loco) + " 9\r");
  for (int i = 0; i < 32; ++i) console.keys.ext(platform::UP);
  for (int i = 0; i < 32; ++i) console.keys.ext(platform::DOWN);
  try {
    startup(program);
    while (pass()) console.checkscreen();
  } catch (const fuzz::InputEnd&) {
  }
  for (const trinfo& l : locos)
    for (int8_t f : l.flags) FUZZ_CHECK(f >= 0 && f <= 2);
  return 0;
}
