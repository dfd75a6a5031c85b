// Route scripts: any bytes as a script started with "r". The script is cut into the
// pieces that the route reads, one a step, and each piece is read here by a plain
// reading of the line grammar: every step tells the station exactly the accessory call
// its line asks for (a switch by the switch-number mapping, an accessory as given), and
// holds the clock for its wait; the step after the last piece ends the route.
#include <algorithm>
#include <climits>
#include <optional>
#include <vector>

#include "harness.h"
#include "operate/loop.h"
#include "state/tables.h"

namespace {

constexpr size_t PIECE = 79;     // the most characters of the file that one step reads
constexpr int LASTADDRESS = 511;  // the highest accessory decoder address
constexpr int64_t PASSSLACK = 5000;  // the clock one pass moves besides its wait
constexpr int64_t IDLEPOLLMS = 500;  // the clock an idle poll of the harness moves

// What one line asks of the station.
struct Step {
  std::optional<fuzz::Call> accessory;  // BX address, CL output, AL 1 on / 0 off
  int64_t waitms = 0;
};

// The lines as the route reads them: at most 79 characters, up to and with a line
// feed; a NUL ends what the line holds; a CR that fills a piece takes its LF along.
std::vector<std::string> pieces(std::string_view script) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < script.size();) {
    size_t length = std::min(PIECE, script.size() - at);
    if (const size_t lf = script.substr(at, length).find('\n'); lf != std::string_view::npos)
      length = lf + 1;
    const std::string_view piece = script.substr(at, length);
    std::string line(piece.substr(0, piece.find('\0')));
    at += length;
    if (line.size() == PIECE && line.back() == '\r' && at < script.size() && script[at] == '\n')
      ++at;
    lines.push_back(line.substr(0, line.find_first_of("\r\n")));
  }
  return lines;
}

// A decimal number as "%d" takes it, after blanks, with an optional sign; beyond int it
// stays at the end of the int range.
std::optional<int> number(const std::string& line, size_t& at) {
  size_t p = at;
  while (p < line.size() && (line[p] == ' ' || (line[p] >= '\t' && line[p] <= '\f'))) ++p;
  const bool minus = p < line.size() && line[p] == '-';
  if (p < line.size() && (line[p] == '+' || line[p] == '-')) ++p;
  if (p >= line.size() || line[p] < '0' || line[p] > '9') return std::nullopt;
  int64_t n = 0;
  for (; p < line.size() && line[p] >= '0' && line[p] <= '9'; ++p)
    n = std::min<int64_t>(n * 10 + (line[p] - '0'), int64_t(INT_MAX) + 1);
  at = p;
  n = minus ? -n : n;
  return int(std::clamp<int64_t>(n, INT_MIN, INT_MAX));
}

// 1 for "+", 0 for "-" at that place, else nothing.
std::optional<int> sign(const std::string& line, size_t at) {
  if (at < line.size() && line[at] == '+') return 1;
  if (at < line.size() && line[at] == '-') return 0;
  return std::nullopt;
}

fuzz::Call accessorycall(int address, int output, int op) {
  fuzz::Call call;
  call.in.bx = uint16_t(address);
  call.in.setcl(uint8_t(output));
  call.in.setal(uint8_t(op));
  return call;
}

Step expect(const std::string& line) {
  Step step;
  size_t at = 1;
  if (line.empty()) return step;
  if (line[0] == 'w') {
    if (const auto ms = number(line, at); ms && *ms >= 0) step.waitms = uint16_t(*ms);
  } else if (line[0] == 's') {
    const auto n = number(line, at);
    const auto d = sign(line, at);
    if (n && d && *n >= 1 && *n <= LASTADDRESS * 4)
      step.accessory = accessorycall((*n - 1) / 4 + 1, (*n - 1) % 4 * 2 + *d, 1);
  } else if (line[0] == 'a') {
    const auto address = number(line, at);
    const auto output = address ? number(line, at) : std::nullopt;
    const auto op = sign(line, at);
    if (output && op && *address >= 0 && *address <= LASTADDRESS && *output >= 0 && *output <= 7)
      step.accessory = accessorycall(*address, *output, *op);
  }
  return step;
}

// The accessory calls among the calls from index from on.
std::vector<fuzz::Call> accessorycalls(const fuzz::Recorder& driver, size_t from) {
  std::vector<fuzz::Call> found;
  for (size_t i = from; i < driver.calls.size(); ++i)
    if (driver.calls[i].ah() == 0x21) found.push_back(driver.calls[i]);
  return found;
}

void checkstep(const Step& step, const std::vector<fuzz::Call>& told, int64_t moved) {
  FUZZ_CHECK(told.size() == (step.accessory ? 1u : 0u));
  if (step.accessory) {
    FUZZ_CHECK(told[0].in.bx == step.accessory->in.bx);
    FUZZ_CHECK(told[0].in.cl() == step.accessory->in.cl());
    FUZZ_CHECK(told[0].in.al() == step.accessory->in.al());
  }
  FUZZ_CHECK(moved >= step.waitms && moved < step.waitms + PASSSLACK);
}

// The idle polls the route takes: one a pass, and a wait looks for a stop at every
// idle poll until its time is up.
int idlepollsfor(const std::vector<std::string>& lines) {
  int64_t polls = int64_t(lines.size()) + 8;
  for (const std::string& line : lines) polls += expect(line).waitms / IDLEPOLLMS + 2;
  return int(polls);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Console console;
  const std::string_view script = fuzz::bytes(data, size);
  fuzz::writefile("R.rot", script);
  console.keys.text("rR\r");
  const std::vector<std::string> lines = pieces(script);
  console.keys.idlepolls = idlepollsfor(lines);
  size_t steps = 0;
  try {
    startup(fuzz::workdir() + "/vurida");
    pass();  // the prompt, "r" and the name: the route opens
    FUZZ_CHECK(route != nullptr);
    while (route) {
      FUZZ_CHECK(steps <= lines.size());
      const size_t from = console.driver.calls.size();
      const int64_t before = console.clock.epochms();
      pass();
      const Step step = steps < lines.size() ? expect(lines[steps]) : Step{};
      checkstep(step, accessorycalls(console.driver, from), console.clock.epochms() - before);
      console.checkscreen();
      ++steps;
    }
  } catch (const fuzz::InputEnd&) {
    FUZZ_CHECK(!"the route ended");
  }
  FUZZ_CHECK(steps == lines.size() + 1);
  return 0;
}
