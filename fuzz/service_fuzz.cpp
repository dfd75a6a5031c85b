// Service mode: any keys, with the example decoder types and CV value file in the
// working directory and a decoder on the programming track. Whatever those keys did to
// the decoder and the settings, a second visit that selects the first type and lets
// the automatic read run through, in direct or paged mode, shows for every CV that the
// type lists the value that the decoder now holds.
#include "driver/dcc.h"
#include "harness.h"
#include "service/dectypes.h"
#include "service/servicemode.h"
#include "state/tables.h"

namespace {

constexpr int DIRECT = 0, PAGED = 2;  // the modes in which CV n is the decoder's CV n

void visitservice(fuzz::Console& console) {
  dccmode(2);
  try {
    servicemode();
  } catch (const fuzz::InputEnd&) {
  }
  console.checkscreen();
  FUZZ_CHECK(visit.cvpos >= 0 && visit.cvpos <= READIDLE);
  FUZZ_CHECK(visit.cvlpos >= 0 && visit.cvlpos <= NCVS);
  FUZZ_CHECK(c.curdec >= -1 && c.curdec < NSLOTS);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Console console;
  fuzz::copyexamples();
  console.keys.type(fuzz::bytes(data, size));
  console.keys.idlepolls = 2 * NCVS;
  visitservice(console);

  c.oldwritemode = size % 2 ? PAGED : DIRECT;
  console.keys.again(4 * NCVS);
  console.keys.text("0");
  visitservice(console);
  // The keys may have saved a file that now stands first, without types or naming a mode.
  if (c.curdec != 0 || (c.oldwritemode != DIRECT && c.oldwritemode != PAGED)) return 0;
  FUZZ_CHECK(visit.cvpos == READIDLE);
  for (int cv = 1; cv < NCVS; ++cv)
    if (getflag(0, cv)) FUZZ_CHECK(cvvals[cv] == console.sim.decoder().cv(cv));
  return 0;
}
