// The setup file: any bytes of any length beside the program. Loading them and saving
// gives 1822 bytes that load back to the same tables, and the operate loop then runs,
// and quits, on whatever the file held.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "harness.h"
#include "operate/loop.h"
#include "state/setupfile.h"
#include "state/tables.h"

namespace {

std::string contents(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Console console;
  const std::string program = fuzz::workdir() + "/vurida";
  const std::string cfg = program + ".CFG";
  fuzz::writefile(cfg, fuzz::bytes(data, size));
  loadsetup(cfg);
  std::string why;
  FUZZ_CHECK(savesetup(cfg, why));
  const std::string saved = contents(cfg);
  FUZZ_CHECK(saved.size() == setupsize);
  loadsetup(cfg);
  FUZZ_CHECK(savesetup(cfg, why));
  FUZZ_CHECK(contents(cfg) == saved);

  try {
    startup(program);
    while (pass()) console.checkscreen();
  } catch (const fuzz::InputEnd&) {
  }
  quit();
  console.checkscreen();
  return 0;
}
