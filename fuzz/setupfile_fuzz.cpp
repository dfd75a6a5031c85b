// The setup file: any bytes of any length beside the program. The tables after loading
// are compared field by field with the file's bytes, read here at the offsets of the
// file's layout (what the file does not reach keeps its start-up value); the saved file
// holds the same bytes, bits the records have no room for cleared. The operate loop
// then runs, and quits, on whatever the file held, and the file it saves at quit holds
// the tables as they are then.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "harness.h"
#include "operate/loop.h"
#include "state/setupfile.h"
#include "state/tables.h"

namespace {

constexpr size_t LOCOSAT = 0, LOCOSIZE = 12;
constexpr size_t THROTTLESAT = 1536, THROTTLESIZE = 30;
constexpr size_t CONFIGAT = 1806;

std::string contents(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The file a first start saves: every record as its constructor leaves it.
std::string startimage() {
  std::string image(setupsize, '\0');
  for (int i = 0; i < NLOCOS; ++i) image[LOCOSAT + i * LOCOSIZE] = 2;  // spmode 28 steps
  for (int i = 0; i < NTHROTTLES; ++i) image[THROTTLESAT + i * THROTTLESIZE + 23] = 2;
  static const uint8_t config[] = {1, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 2, 0, 0, 0};
  std::memcpy(image.data() + CONFIGAT, config, sizeof config);
  return image;
}

// The file's bytes over the start-up image, as far as they reach.
std::string expectedimage(std::string_view file) {
  std::string image = startimage();
  image.replace(0, std::min(file.size(), setupsize), file.substr(0, setupsize));
  return image;
}

// Little-endian fields of the image.
struct Fields {
  const std::string& image;
  int16_t i16(size_t at) const { return int16_t(uint8_t(image[at]) | uint8_t(image[at + 1]) << 8); }
  int32_t i32(size_t at) const {
    return int32_t(uint32_t(uint16_t(i16(at))) | uint32_t(uint16_t(i16(at + 2))) << 16);
  }
  int8_t i8(size_t at) const { return int8_t(image[at]); }
  int bit(size_t at, int pos) const { return (uint8_t(image[at]) >> pos & 1) ? -1 : 0; }
};

void checkloco(const Fields& f, int i) {
  const size_t at = LOCOSAT + size_t(i) * LOCOSIZE;
  const trinfo& l = locos[i];
  FUZZ_CHECK(l.spmode == f.i16(at) && l.speed == f.i16(at + 2));
  FUZZ_CHECK(l.active == f.bit(at + 4, 0) && l.dir == f.bit(at + 4, 1) &&
             l.inv == f.bit(at + 4, 2));
  for (int j = 0; j < 5; ++j) FUZZ_CHECK(l.flags[j] == f.i8(at + 5 + j));
  FUZZ_CHECK(l.throttle == f.i16(at + 10));
}

void checkthrottle(const Fields& f, int i) {
  const size_t at = THROTTLESAT + size_t(i) * THROTTLESIZE;
  const thinfo& t = throttle[i];
  FUZZ_CHECK(t.max == f.i16(at) && t.min == f.i16(at + 2) && t.active == f.i16(at + 4));
  FUZZ_CHECK(t.speed == f.i16(at + 6) && t.lspeed == f.i16(at + 8));
  FUZZ_CHECK(t.keyflag == f.i16(at + 10) && t.lastkey == f.i16(at + 12));
  FUZZ_CHECK(t.type == f.i16(at + 14) && t.dir == f.bit(at + 16, 0));
  FUZZ_CHECK(t.lastkeytime == f.i32(at + 17) && t.nkeys == f.i16(at + 21));
  FUZZ_CHECK(t.spmode == f.i16(at + 23));
  for (int j = 0; j < 5; ++j) FUZZ_CHECK(t.flags[j] == f.i8(at + 25 + j));
}

void checkconfig(const Fields& f) {
  const int16_t fields[] = {c.quiet,   c.mono,     c.forceupdate,  c.emergency,
                            c.curdec,  c.autoload, c.oldwritemode, c.refresh};
  for (size_t k = 0; k < std::size(fields); ++k) FUZZ_CHECK(fields[k] == f.i16(CONFIGAT + 2 * k));
}

// The bytes a save writes for the image: only the one-bit fields' bits survive in the
// bytes that hold them.
std::string savedimage(std::string image) {
  for (int i = 0; i < NLOCOS; ++i) image[LOCOSAT + i * LOCOSIZE + 4] &= 0x07;
  for (int i = 0; i < NTHROTTLES; ++i) image[THROTTLESAT + i * THROTTLESIZE + 16] &= 0x01;
  return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Console console;
  const std::string program = fuzz::workdir() + "/vurida";
  const std::string cfg = program + ".CFG";
  fuzz::writefile(cfg, fuzz::bytes(data, size));
  loadsetup(cfg);
  const std::string expected = expectedimage(fuzz::bytes(data, size));
  const Fields fields{expected};
  for (int i = 0; i < NLOCOS; ++i) checkloco(fields, i);
  for (int i = 0; i < NTHROTTLES; ++i) checkthrottle(fields, i);
  checkconfig(fields);

  std::string why;
  FUZZ_CHECK(savesetup(cfg, why));
  FUZZ_CHECK(contents(cfg) == savedimage(expected));

  try {
    startup(program);
    while (pass()) console.checkscreen();
  } catch (const fuzz::InputEnd&) {
  }
  quit();
  console.checkscreen();
  const std::string last = contents(cfg);
  FUZZ_CHECK(last.size() == setupsize);
  const Fields atquit{last};
  for (int i = 0; i < NLOCOS; ++i) checkloco(atquit, i);
  for (int i = 0; i < NTHROTTLES; ++i) checkthrottle(atquit, i);
  checkconfig(atquit);
  return 0;
}
