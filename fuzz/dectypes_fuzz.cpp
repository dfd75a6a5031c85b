// Decoder type files: the input cut at NUL bytes into up to twelve type files, loaded
// on entry into service mode. Each type is then selected, which reads its descriptions
// again and the automatic read fills the table with the programming track's CVs.
#include <cstring>
#include <string>

#include "driver/dcc.h"
#include "harness.h"
#include "service/dectypes.h"
#include "service/servicemode.h"
#include "state/tables.h"

namespace {

// The names are zero-terminated within their slots.
void checknames() {
  for (int n = 0; n < NSLOTS; ++n) {
    FUZZ_CHECK(std::memchr(decoders[n], 0, NAMESIZE) != nullptr);
    FUZZ_CHECK(std::memchr(decoderfiles[n], 0, NAMESIZE) != nullptr);
  }
  for (int cv = 0; cv < NCVS; ++cv) FUZZ_CHECK(std::memchr(comments[cv], 0, NAMESIZE) != nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Console console;
  const std::string_view input = fuzz::bytes(data, size);
  size_t at = 0;
  for (int n = 0; n < 12 && at <= input.size(); ++n) {
    const size_t end = std::min(input.find('\0', at), input.size());
    fuzz::writefile("T" + std::to_string(n / 10) + std::to_string(n % 10) + ".DEC",
                    input.substr(at, end - at));
    at = end + 1;
  }
  const int loaded = loaddecoders();
  FUZZ_CHECK(loaded >= 0 && loaded <= MAXTYPES);
  checknames();
  for (int n = 0; n < loaded; ++n) FUZZ_CHECK(cvcount[n] >= 0);

  for (int n = 0; n < loaded; ++n) console.keys.text(std::to_string(n));
  console.keys.idlepolls = 3 * NCVS + 16;
  dccmode(2);
  try {
    servicemode();
  } catch (const fuzz::InputEnd&) {
  }
  checknames();
  console.checkscreen();
  FUZZ_CHECK(visit.cvpos >= 0 && visit.cvpos <= READIDLE);
  return 0;
}
