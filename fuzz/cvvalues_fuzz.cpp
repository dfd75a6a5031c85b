// CV value files: any bytes as a file that service mode opens, compares with the
// decoder and loads into it. Opened, then saved to disk and opened again, it gives the
// same table: the same CVs, values, known marks and descriptions.
#include <array>
#include <cstring>
#include <string>

#include "driver/dcc.h"
#include "harness.h"
#include "service/dectypes.h"
#include "service/servicemode.h"
#include "state/tables.h"

namespace {

struct Table {
  std::array<uint32_t, CVWORDS> listed{}, known{};
  std::array<int16_t, NCVS> values{};
  std::array<std::string, NCVS> descriptions;
  std::string name;
  bool operator==(const Table&) const = default;
};

// The opened file's table; values and descriptions only where the file lists the CV.
Table opened() {
  Table t;
  std::memcpy(t.listed.data(), CVs[FILESLOT], sizeof CVs[FILESLOT]);
  std::memcpy(t.known.data(), CVks, sizeof CVks);
  for (int cv = 0; cv < NCVS; ++cv) {
    if (!getflag(FILESLOT, cv)) continue;
    t.values[cv] = cvvals[cv];
    t.descriptions[cv] = comments[cv];
  }
  t.name = decoders[FILESLOT];
  return t;
}

void session(fuzz::Console& console, const std::string& keys) {
  console.keys.text(keys);
  try {
    servicemode();
  } catch (const fuzz::InputEnd&) {
  }
  console.checkscreen();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Console console;
  fuzz::writefile("IN.CV", fuzz::bytes(data, size));
  dccmode(2);
  session(console, "oIN.CV\rsdOUT.CV\r");
  FUZZ_CHECK(c.curdec == FILESLOT);
  const Table first = opened();
  FUZZ_CHECK(cvcount[FILESLOT] >= 0);
  session(console, "oOUT.CV\rcOUT.CV\rlIN.CV\r");
  FUZZ_CHECK(opened() == first);
  return 0;
}
