// Sim control lines: any bytes through the FIFO, and each line through the parser on
// its own. A line that parses names an input, CV and value in range, and carrying it
// out leaves the game port and the decoder within theirs.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "driver/sim/simcontrol.h"
#include "harness.h"

namespace {

void checkcommand(const SimCommand& command) {
  using Kind = SimCommand::Kind;
  switch (command.kind) {
    case Kind::throttle:
      FUZZ_CHECK(command.n >= 1 && command.n <= GamePort::inputs);
      FUZZ_CHECK(command.value >= 0 && command.value <= 65535);
      break;
    case Kind::button:
      FUZZ_CHECK(command.n >= 1 && command.n <= GamePort::inputs);
      FUZZ_CHECK(command.value == 0 || command.value == 1);
      break;
    case Kind::cv:
      FUZZ_CHECK(command.n >= 1 && command.n <= 1024);
      FUZZ_CHECK(command.value >= 0 && command.value <= 255);
      break;
    case Kind::decoder:
      FUZZ_CHECK(command.value == 0 || command.value == 1);
      break;
    case Kind::emergency:
    case Kind::none:
      break;
  }
}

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static GamePort ports;
  static SimStation sim(ports);
  const std::string_view input = fuzz::bytes(data, size);
  for (size_t at = 0; at <= input.size();) {
    const size_t end = std::min(input.find('\n', at), input.size());
    std::string why;
    if (const auto command = parsesimcontrol(std::string(input.substr(at, end - at)), why)) {
      checkcommand(*command);
      applysimcommand(*command, sim, ports);
    } else {
      FUZZ_CHECK(!why.empty());
    }
    at = end + 1;
  }

  int writer;
  SimControl& control = channel(sim, ports, writer);
  for (size_t at = 0; at < size;) {
    const ssize_t n = write(writer, data + at, size - at);
    FUZZ_CHECK(n > 0);
    at += size_t(n);
    control.poll();
  }
  control.poll();
  return 0;
}
