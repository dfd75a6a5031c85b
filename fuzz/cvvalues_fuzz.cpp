// CV value files: any bytes as a file that service mode opens, compares with the
// decoder and loads into it. Opened, it gives the table that a reading of the file's
// format of its own, below, finds in the bytes; saved to disk and opened again, the same
// table: the same CVs, values, known marks and descriptions.
#include <array>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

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

// The file read by its format alone: a name line, then lines "CV VALUE DESCRIPTION" of
// a CV 0..1023 and a 16-bit value (-1: nobody read it), the description after the
// blanks that follow the value; each line ends in LF or CR LF, the text of a line ends
// at a NUL, and any other line is passed over. Names and descriptions keep 29
// characters.
struct Expected {
  Table table;
  int count = 0;  // CV lines taken
};

bool whitespace(char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }
bool digit(char ch) { return ch >= '0' && ch <= '9'; }

// A decimal number as "%d" takes it: white space, a sign, digits, held at the limits
// of a long as the C library holds it.
bool number(std::string_view& s, long& n) {
  size_t i = 0;
  while (i < s.size() && whitespace(s[i])) ++i;
  const bool minus = i < s.size() && s[i] == '-';
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  if (i == s.size() || !digit(s[i])) return false;
  unsigned long long magnitude = 0;
  constexpr unsigned long long limit = 1ULL << 63;
  for (; i < s.size() && digit(s[i]); ++i)
    magnitude =
        magnitude > limit / 10 ? limit : std::min(magnitude * 10 + unsigned(s[i] - '0'), limit);
  if (minus)
    n = magnitude >= limit ? LONG_MIN : -static_cast<long>(magnitude);
  else
    n = magnitude >= limit ? LONG_MAX : static_cast<long>(magnitude);
  s.remove_prefix(i);
  return true;
}

std::string upto(std::string_view s, std::string_view stops, size_t most) {
  return std::string(s.substr(0, std::min(s.find_first_of(stops), most)));
}

std::vector<std::string_view> lines(std::string_view file) {
  std::vector<std::string_view> out;
  while (!file.empty()) {
    const size_t end = file.find('\n');
    std::string_view line = file.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    file.remove_prefix(end == std::string_view::npos ? file.size() : end + 1);
  }
  return out;
}

Expected expected(std::string_view file) {
  Expected e;
  const std::vector<std::string_view> all = lines(file);
  if (!all.empty()) e.table.name = upto(all[0], std::string_view("\r\n\t\0", 4), NAMESIZE - 1);
  for (size_t k = 1; k < all.size(); ++k) {
    std::string_view s = all[k].substr(0, all[k].find('\0'));
    long cv, value;
    if (!number(s, cv) || !number(s, value) || cv < 0 || cv >= NCVS) continue;
    while (!s.empty() && (s[0] == ' ' || s[0] == '\t')) s.remove_prefix(1);
    const int16_t v = static_cast<int16_t>(static_cast<uint16_t>(value & 0xFFFF));
    const auto bit = [&](std::array<uint32_t, CVWORDS>& bits, bool on) {
      const uint32_t mask = uint32_t{1} << (cv % 32);
      bits[size_t(cv / 32)] = on ? bits[size_t(cv / 32)] | mask : bits[size_t(cv / 32)] & ~mask;
    };
    bit(e.table.listed, true);
    bit(e.table.known, v != -1);
    e.table.values[size_t(cv)] = v;
    e.table.descriptions[size_t(cv)] = upto(s, "\r\n", NAMESIZE - 1);
    ++e.count;
  }
  return e;
}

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
  const Expected file = expected(fuzz::bytes(data, size));
  FUZZ_CHECK(first == file.table);
  FUZZ_CHECK(cvcount[FILESLOT] == file.count);
  session(console, "oOUT.CV\rcOUT.CV\rlIN.CV\r");
  FUZZ_CHECK(opened() == first);
  return 0;
}
