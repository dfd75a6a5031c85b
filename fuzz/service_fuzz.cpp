// Service mode: any keys, with the example decoder types and CV value file in the
// working directory and a decoder on the programming track.
#include "driver/dcc.h"
#include "harness.h"
#include "service/dectypes.h"
#include "service/servicemode.h"
#include "state/tables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Console console;
  fuzz::copyexamples();
  console.keys.type(fuzz::bytes(data, size));
  console.keys.idlepolls = 2 * NCVS;
  dccmode(2);
  try {
    servicemode();
  } catch (const fuzz::InputEnd&) {
  }
  console.checkscreen();
  FUZZ_CHECK(visit.cvpos >= 0 && visit.cvpos <= READIDLE);
  FUZZ_CHECK(visit.cvlpos >= 0 && visit.cvlpos <= NCVS);
  FUZZ_CHECK(c.curdec >= -1 && c.curdec < NSLOTS);
  return 0;
}
