// Sim control lines: any bytes, each line through the parser on its own and the whole
// through the FIFO. A plain reading of the command grammar here says what each line
// is; the parser must agree with it, and after the FIFO has carried the lines the game
// port and the station hold what a model of them holds after the same lines (lines too
// long for the channel are dropped whole).
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "driver/sim/simcontrol.h"
#include "harness.h"

namespace {

using Kind = SimCommand::Kind;

constexpr size_t LONGEST = 256;  // the longest line the channel takes
constexpr int CVS = 1024;

bool space(char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }

std::vector<std::string> words(std::string_view line) {
  std::vector<std::string> found;
  for (size_t at = 0; at < line.size();) {
    if (space(line[at])) {
      ++at;
      continue;
    }
    size_t end = at;
    while (end < line.size() && !space(line[end])) ++end;
    found.emplace_back(line.substr(at, end - at));
    at = end;
  }
  return found;
}

// Digits only, lo..hi.
std::optional<int> number(const std::string& word, int lo, int hi) {
  if (word.empty()) return std::nullopt;
  long v = 0;
  for (char ch : word) {
    if (ch < '0' || ch > '9') return std::nullopt;
    v = std::min(v * 10 + (ch - '0'), long(hi) + 1);
  }
  if (v < lo || v > hi) return std::nullopt;
  return int(v);
}

// What the line asks for; nothing when it is no command.
std::optional<SimCommand> command(std::string_view line) {
  const std::vector<std::string> w = words(line);
  if (w.empty()) return SimCommand{};
  std::optional<int> n, v;
  if (w[0] == "emergency" && w.size() == 1) return SimCommand{Kind::emergency};
  if (w[0] == "decoder" && w.size() == 2 && (w[1] == "on" || w[1] == "off"))
    return SimCommand{Kind::decoder, 0, w[1] == "on"};
  if (w.size() != 3) return std::nullopt;
  if (w[0] == "throttle" && (n = number(w[1], 1, 8)) &&
      (v = w[2] == "off" ? 256 : number(w[2], 0, 65535)))
    return SimCommand{Kind::throttle, *n, *v};
  if (w[0] == "button" && (n = number(w[1], 1, 8)) && (v = number(w[2], 0, 1)))
    return SimCommand{Kind::button, *n, *v};
  if (w[0] == "cv" && (n = number(w[1], 1, CVS)) && (v = number(w[2], 0, 255)))
    return SimCommand{Kind::cv, *n, *v};
  return std::nullopt;
}

bool same(const std::optional<SimCommand>& a, const std::optional<SimCommand>& b) {
  if (!a || !b) return !a && !b;
  return a->kind == b->kind && a->n == b->n && a->value == b->value;
}

// What the channel's commands can change.
struct Model {
  std::array<uint16_t, 8> readings;
  std::array<bool, 8> buttons;
  std::array<uint8_t, CVS> cvs;
  bool decoder, emergency;

  Model(SimStation& sim, const GamePort& ports) {
    for (int i = 0; i < 8; ++i) readings[size_t(i)] = ports.reading(i);
    for (int i = 0; i < 8; ++i) buttons[size_t(i)] = ports.button(i);
    for (int cv = 1; cv <= CVS; ++cv) cvs[size_t(cv - 1)] = sim.decoder().cv(cv);
    this->decoder = sim.decoderpresent();
    emergency = sim.emergencyraised();
  }
  bool operator==(const Model&) const = default;

  void apply(const SimCommand& c) {
    switch (c.kind) {
      case Kind::throttle:
        readings[size_t(c.n - 1)] = uint16_t(c.value);
        break;
      case Kind::button:
        buttons[size_t(c.n - 1)] = c.value == 1;
        break;
      case Kind::cv:
        cvs[size_t(c.n - 1)] = uint8_t(c.value);
        break;
      case Kind::decoder:
        decoder = c.value == 1;
        break;
      case Kind::emergency:
        emergency = true;
        break;
      case Kind::none:
        break;
    }
  }
};

// The channel of the whole run, and a writer of our own.
SimControl& channel(SimStation& sim, GamePort& ports, int& writer) {
  static SimControl control(sim, ports);
  static int fd = -1;
  if (fd < 0) {
    const std::string path = fuzz::workdir() + "/control";
    std::string why;
    FUZZ_CHECK(control.open(path, why));
    fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
  }
  writer = fd;
  return control;
}

void send(SimControl& control, int writer, std::string_view bytes) {
  for (size_t at = 0; at < bytes.size();) {
    const ssize_t n = write(writer, bytes.data() + at, bytes.size() - at);
    FUZZ_CHECK(n > 0);
    at += size_t(n);
    control.poll();
  }
  control.poll();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static GamePort ports;
  static SimStation sim(ports);
  // The last line is ended here, so that no line is left over for the next input.
  const std::string input = std::string(fuzz::bytes(data, size)) + "\n";
  Model model(sim, ports);
  for (size_t at = 0; at < input.size();) {
    const size_t end = input.find('\n', at);
    const std::string line = input.substr(at, end - at);
    std::string why;
    const auto parsed = parsesimcontrol(line, why);
    const auto expected = command(line);
    FUZZ_CHECK(same(parsed, expected));
    FUZZ_CHECK(parsed || !why.empty());
    if (expected && line.size() <= LONGEST) model.apply(*expected);
    at = end + 1;
  }

  int writer;
  SimControl& control = channel(sim, ports, writer);
  send(control, writer, input);
  FUZZ_CHECK(Model(sim, ports) == model);
  return 0;
}
