// The fake Z21 station as a program of its own, for the end-to-end tests:
//   fakez21 PORTFILE LOGFILE [--silent] [--firmware BCD] [--hardware TYPE] [--code N]
// writes the UDP port it took into PORTFILE and every record that reaches it (hex)
// into LOGFILE, one a line. SIGUSR1: a short circuit on the main track; SIGUSR2: a
// handheld drives locomotive 3 at step 10. It ends on SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "driver/z21fake.h"

namespace {

volatile std::sig_atomic_t shortasked = 0, handheldasked = 0, ended = 0;

void onsignal(int s) {
  if (s == SIGUSR1) shortasked = 1;
  if (s == SIGUSR2) handheldasked = 1;
  if (s == SIGTERM || s == SIGINT) ended = 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: fakez21 PORTFILE LOGFILE [--silent] [--firmware BCD] "
                 "[--hardware TYPE] [--code N]\n");
    return 2;
  }
  Z21Firmware firmware;
  bool silent = false;
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : "0";
    if (a == "--silent")
      silent = true;
    else if (a == "--firmware")
      firmware.version = static_cast<uint16_t>(std::strtoul(v, nullptr, 16)), ++i;
    else if (a == "--hardware")
      firmware.hardware = static_cast<uint32_t>(std::strtoul(v, nullptr, 16)), ++i;
    else if (a == "--code")
      firmware.code = static_cast<uint8_t>(std::atoi(v)), ++i;
  }
  for (int s : {SIGUSR1, SIGUSR2, SIGTERM, SIGINT}) std::signal(s, onsignal);
  FakeZ21 station(firmware);
  station.silent(silent);
  std::FILE* log = std::fopen(argv[2], "w");
  if (!log) return 1;
  const std::string port = argv[1];
  if (std::FILE* p = std::fopen((port + ".tmp").c_str(), "w")) {
    std::fprintf(p, "%u\n", station.port());
    std::fclose(p);
    std::rename((port + ".tmp").c_str(), port.c_str());
  }
  size_t written = 0;
  while (!ended) {
    if (shortasked) {
      shortasked = 0;
      station.shortcircuit();
    }
    if (handheldasked) {
      handheldasked = 0;
      station.handhelddrive(3, 28, 0x96);
    }
    const auto got = station.received();
    for (; written < got.size(); ++written) std::fprintf(log, "%s\n", got[written].c_str());
    std::fflush(log);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::fclose(log);
  return 0;
}
