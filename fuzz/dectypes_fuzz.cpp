// Decoder type files: the input cut at NUL bytes into up to twelve type files, loaded
// on entry into service mode. Each type is then selected, which reads its descriptions
// again and the automatic read fills the table with the programming track's CVs. A
// plain reading of the file format here gives each slot's name, mode, CVs and count,
// the last selected type's descriptions, and the programming mode the selections leave.
#include <climits>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "driver/dcc.h"
#include "harness.h"
#include "platform/keyboard.h"
#include "service/dectypes.h"
#include "service/layout.h"
#include "service/servicemode.h"
#include "state/tables.h"

namespace {

constexpr size_t TEXT = NAMESIZE - 1;  // the characters a name or description keeps

// A type file as its format reads.
struct Type {
  std::string name;
  int mode = -1;
  int count = 0;
  std::map<int, std::string> descriptions;  // by CV number, the last line's
};

// Lines up to LF, a CR before it dropped; a last line without LF counts when not empty.
std::vector<std::string> lines(std::string_view file) {
  std::vector<std::string> found;
  for (size_t at = 0; at < file.size();) {
    const size_t lf = std::min(file.find('\n', at), file.size());
    std::string line(file.substr(at, lf - at));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    found.push_back(line);
    at = lf + 1;
  }
  return found;
}

std::string cut(const std::string& text) {
  return text.substr(0, std::min(text.find_first_of("\r\n"), TEXT));
}

bool space(char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }
bool digit(char ch) { return ch >= '0' && ch <= '9'; }

// A CV line: blanks, a signed number of 0..1023, blanks and tabs, the description.
bool cvline(const std::string& line, int& cv, std::string& description) {
  size_t p = 0;
  while (p < line.size() && space(line[p])) ++p;
  const bool minus = p < line.size() && line[p] == '-';
  if (p < line.size() && (line[p] == '+' || line[p] == '-')) ++p;
  if (p >= line.size() || !digit(line[p])) return false;
  long n = 0;
  for (; p < line.size() && digit(line[p]); ++p) n = std::min(n * 10 + (line[p] - '0'), 100000L);
  if (minus && n != 0) return false;
  if (n >= NCVS) return false;
  while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
  cv = int(n);
  description = cut(line.substr(p));
  return true;
}

Type readtype(std::string_view file) {
  static const char* const modes[] = {"dir", "reg", "pag", "old", "rpg", "roc"};
  const std::vector<std::string> all = lines(file);
  Type t;
  size_t at = 0;
  if (at < all.size()) t.name = cut(all[at++]);
  if (!t.name.empty() && t.name[0] == '*') {
    for (int m = 0; m < 6; ++m)
      if (t.name.substr(1) == modes[m]) t.mode = m;
    t.name = at < all.size() ? cut(all[at++]) : "";
  }
  for (; at < all.size(); ++at) {
    int cv;
    std::string description;
    if (!cvline(all[at], cv, description)) continue;
    ++t.count;
    t.descriptions[cv] = description;
  }
  return t;
}

void checktype(int n, const Type& t) {
  FUZZ_CHECK(decoders[n] == t.name);
  FUZZ_CHECK(oldwritemodes[n] == t.mode);
  FUZZ_CHECK(cvcount[n] == t.count);
  for (int cv = 0; cv < NCVS; ++cv) FUZZ_CHECK(getflag(n, cv) == int(t.descriptions.count(cv)));
}

std::string filename(int n) {
  return "T" + std::to_string(n / 10) + std::to_string(n % 10) + ".DEC";
}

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
  std::vector<Type> types;
  for (int n = 0; n < 12 && at <= input.size(); ++n) {
    const size_t end = std::min(input.find('\0', at), input.size());
    fuzz::writefile(filename(n), input.substr(at, end - at));
    types.push_back(readtype(input.substr(at, end - at)));
    at = end + 1;
  }
  const int loaded = loaddecoders();
  FUZZ_CHECK(loaded == std::min(int(types.size()), MAXTYPES));
  checknames();
  for (int n = 0; n < loaded; ++n) {
    checktype(typeslot(n), types[size_t(n)]);
    FUZZ_CHECK(decoderfiles[typeslot(n)] == filename(n));
  }

  // Each type selected in turn by its digit, the type list turned on past ten.
  for (int n = 0; n < loaded; ++n) {
    if (n > 0 && n % TYPESPAGE == 0) console.keys.ext(platform::DOWN);
    console.keys.text(std::to_string(n % TYPESPAGE));
  }
  console.keys.idlepolls = 3 * NCVS + 16;
  dccmode(2);
  try {
    servicemode();
  } catch (const fuzz::InputEnd&) {
  }
  checknames();
  console.checkscreen();
  FUZZ_CHECK(visit.cvpos >= 0 && visit.cvpos <= READIDLE);
  if (loaded == 0) return 0;
  const Type& last = types[size_t(loaded - 1)];
  FUZZ_CHECK(c.curdec == typeslot(loaded - 1));
  for (const auto& [cv, description] : last.descriptions) FUZZ_CHECK(comments[cv] == description);
  int mode = 2;  // the programming mode at start
  for (int n = 0; n < loaded; ++n)
    if (types[size_t(n)].mode >= 0) mode = types[size_t(n)].mode;
  FUZZ_CHECK(c.oldwritemode == mode);
  return 0;
}
