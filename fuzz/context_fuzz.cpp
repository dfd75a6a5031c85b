// The context file: any bytes as function triggers. The triggers loaded are compared
// with a plain reading of the file's lines. The keyboard throttle then drives the first
// trigger's locomotive through every step, up and down; each update the station is told
// about that locomotive must carry exactly the function calls that the triggers read
// here ask for at the speed it was sent: a pulse (off, then on) where one fires, and
// the throttle's own value where it does not.
#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"
#include "operate/loop.h"
#include "platform/keyboard.h"
#include "state/setupfile.h"
#include "state/tables.h"

namespace {

constexpr size_t PIECE = 79;  // the most characters of the file that one line holds

// The file's lines as the loader takes them: at most 79 characters, up to and with a
// line feed, each cut at a NUL; the first is the heading.
std::vector<std::string> lines(std::string_view file) {
  std::vector<std::string> found;
  for (size_t at = 0; at < file.size();) {
    size_t length = std::min(PIECE, file.size() - at);
    if (const size_t lf = file.substr(at, length).find('\n'); lf != std::string_view::npos)
      length = lf + 1;
    const std::string_view piece = file.substr(at, length);
    found.emplace_back(piece.substr(0, piece.find('\0')));
    at += length;
  }
  return found;
}

bool space(char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }

// One "%d": blanks, a sign, digits; the number as a 64-bit long keeps it (at the end
// of its range beyond), and the 16-bit field its low bits.
std::optional<int16_t> number(const std::string& line, size_t& at) {
  while (at < line.size() && space(line[at])) ++at;
  size_t p = at;
  const bool minus = p < line.size() && line[p] == '-';
  if (p < line.size() && (line[p] == '+' || line[p] == '-')) ++p;
  if (p >= line.size() || line[p] < '0' || line[p] > '9') return std::nullopt;
  uint64_t n = 0;
  bool beyond = false;
  for (; p < line.size() && line[p] >= '0' && line[p] <= '9'; ++p) {
    beyond = beyond || n > (uint64_t(LONG_MAX) - uint64_t(line[p] - '0')) / 10;
    n = n * 10 + uint64_t(line[p] - '0');
  }
  at = p;
  if (beyond) return int16_t(minus ? 0 : -1);  // the low bits of LONG_MIN and LONG_MAX
  return int16_t(minus ? -int64_t(n) : int64_t(n));
}

// A trigger line: the numbers it has, the rest 0; a step of 1-28 as its speed code, the
// function number 1-5 as the flag index.
fx trigger(const std::string& line) {
  int16_t v[4] = {0, 0, 0, 0};
  size_t at = 0;
  for (int16_t& field : v) {
    const auto n = number(line, at);
    if (!n) break;
    field = *n;
  }
  fx f;
  f.loco = v[0];
  f.spd = v[1] != 0 ? int16_t(v[1] + 3) : int16_t(0);
  f.dir = v[2];
  f.func = int16_t(v[3] - 1);
  return f;
}

std::vector<fx> triggers(std::string_view file) {
  const std::vector<std::string> all = lines(file);
  std::vector<fx> found;
  for (size_t i = 1; i < all.size() && found.size() < size_t(NFX); ++i)
    found.push_back(trigger(all[i]));
  return found;
}

// A driver call about locomotive loco.
bool about(const fuzz::Call& call, int loco) {
  const uint8_t ah = call.ah();
  return (ah == 0x0A || ah == 0x0B || ah == 0x0C || ah == 0x0D || ah == 0x1F) &&
         call.in.bl() == loco;
}

// What the station has been told of the locomotive, and what one update must tell it.
struct Told {
  int speed = 0;
  int flags[5] = {};
  // The function calls (value, function) of an update; speed is the code it sent, if any.
  std::vector<std::pair<int, int>> update(const std::vector<fx>& fxs, int loco,
                                          std::optional<int> speed) {
    int wanted[5] = {};  // the keyboard throttle's functions, all off
    if (speed) {
      for (const fx& f : fxs) {
        if (f.loco != loco || f.spd != *speed || f.func < 0 || f.func > 4) continue;
        if (f.dir == 0 || (f.dir == 1 && *speed > this->speed) ||
            (f.dir == 2 && *speed < this->speed))
          wanted[f.func] = 2;
      }
      this->speed = *speed;
    }
    std::vector<std::pair<int, int>> calls;
    for (int j = 0; j < 5; ++j) {
      if (wanted[j] == flags[j]) continue;
      if (wanted[j] == 2) {
        calls.push_back({0, j});
        calls.push_back({1, j});
      } else {
        calls.push_back({wanted[j], j});
      }
      flags[j] = wanted[j];
    }
    return calls;
  }
};

// Each run of calls about the locomotive is one update of it (every pass polls the
// station between two).
void checkupdates(const std::vector<fuzz::Call>& calls, const std::vector<fx>& fxs, int loco) {
  Told told;
  for (size_t i = 0; i < calls.size();) {
    if (!about(calls[i], loco)) {
      ++i;
      continue;
    }
    std::optional<int> speed;
    std::vector<std::pair<int, int>> functions;
    for (; i < calls.size() && about(calls[i], loco); ++i) {
      if (calls[i].ah() == 0x0C) speed = calls[i].in.al();
      if (calls[i].ah() == 0x1F) functions.push_back({calls[i].in.al(), calls[i].in.cl()});
    }
    FUZZ_CHECK(functions == told.update(fxs, loco, speed));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Console console;
  const std::string program = fuzz::workdir() + "/vurida";
  fuzz::writefile(program + ".CTX", fuzz::bytes(data, size));
  loadcontext(program + ".CTX");
  const std::vector<fx> fxs = triggers(fuzz::bytes(data, size));
  FUZZ_CHECK(numfx == int(fxs.size()));
  for (int k = 0; k < numfx; ++k) FUZZ_CHECK(sfx[k] == fxs[size_t(k)]);

  const int loco = numfx > 0 && sfx[0].loco > 0 && sfx[0].loco < NLOCOS ? sfx[0].loco : 3;
  console.keys.text("l" + std::to_string(loco) + " 9\r");
  for (int i = 0; i < 32; ++i) console.keys.ext(platform::UP);
  for (int i = 0; i < 32; ++i) console.keys.ext(platform::DOWN);
  try {
    startup(program);
    while (pass()) console.checkscreen();
  } catch (const fuzz::InputEnd&) {
  }
  FUZZ_CHECK(locos[loco].active && locos[loco].spmode == 2);  // the speed code is the speed
  checkupdates(console.driver.calls, fxs, loco);
  for (const trinfo& l : locos)
    for (int8_t f : l.flags) FUZZ_CHECK(f >= 0 && f <= 2);
  return 0;
}
