// The fake Z21 station as a program of its own, for the end-to-end tests:
//   fakez21 PORTFILE LOGFILE [--silent] [--firmware BCD] [--hardware TYPE] [--code N]
//           [--flag-bits HEX] [--jmri] [--cv-ms N] [--control FIFO]
// writes the UDP port it took into PORTFILE and every record that reaches it (hex)
// into LOGFILE, one a line, and into LOGFILE.at the same lines after the milliseconds
// since it started at which each came. SIGUSR1: a short circuit on the main track; SIGUSR2: a
// handheld drives locomotive 3 at step 10. It ends on SIGTERM. The FIFO takes one
// command a line:
//   lose HEX N      the next N datagrams to the station holding a record HEX... are lost
//   drop HEX N      the same for datagrams from the station
//   loss P          P % of the datagrams are lost each way, at random
//   silent on|off   the station (or the network) is gone both ways
//   client HEX      another LAN client sends the record HEX (bytes apart by spaces)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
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

void command(FakeZ21& station, const std::string& line) {
  std::istringstream in(line);
  std::string word;
  in >> word;
  std::string rest;
  std::getline(in >> std::ws, rest);
  const auto split = [&](std::string& hex, int& n) {
    const size_t at = rest.find_last_of(' ');
    hex = rest.substr(0, at);
    n = std::atoi(rest.c_str() + at + 1);
  };
  std::string hex;
  int n = 0;
  if (word == "lose") {
    split(hex, n);
    station.lose(hex, n);
  } else if (word == "drop") {
    split(hex, n);
    station.drop(hex, n);
  } else if (word == "loss") {
    const double share = std::atof(rest.c_str()) / 100;
    station.loss(share, share);
  } else if (word == "silent") {
    station.silent(rest == "on");
  } else if (word == "client") {
    station.otherclient(rest);
  } else {
    std::fprintf(stderr, "fakez21: bad command: %s\n", line.c_str());
  }
}

// The control FIFO, opened for reading and writing so that it never ends.
class Control {
 public:
  explicit Control(const char* path) {
    if (!path) return;
    mkfifo(path, 0600);
    fd_ = open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
  }
  ~Control() {
    if (fd_ >= 0) close(fd_);
  }
  void serve(FakeZ21& station) {
    char buffer[512];
    ssize_t n;
    while (fd_ >= 0 && (n = read(fd_, buffer, sizeof buffer)) > 0)
      pending_.append(buffer, size_t(n));
    for (size_t at; (at = pending_.find('\n')) != std::string::npos; pending_.erase(0, at + 1))
      command(station, pending_.substr(0, at));
  }

 private:
  int fd_ = -1;
  std::string pending_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: fakez21 PORTFILE LOGFILE [--silent] [--firmware BCD] "
                 "[--hardware TYPE] [--code N] [--flag-bits HEX] [--jmri] [--cv-ms N] "
                 "[--control FIFO]\n");
    return 2;
  }
  Z21Firmware firmware;
  bool silent = false;
  const char* control = nullptr;
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : "0";
    if (a == "--silent")
      silent = true;
    else if (a == "--jmri")
      firmware.jmri = true;
    else if (a == "--firmware")
      firmware.version = static_cast<uint16_t>(std::strtoul(v, nullptr, 16)), ++i;
    else if (a == "--hardware")
      firmware.hardware = static_cast<uint32_t>(std::strtoul(v, nullptr, 16)), ++i;
    else if (a == "--code")
      firmware.code = static_cast<uint8_t>(std::atoi(v)), ++i;
    else if (a == "--flag-bits")
      firmware.flag_bits = static_cast<uint32_t>(std::strtoul(v, nullptr, 16)), ++i;
    else if (a == "--cv-ms")
      firmware.cv_read = std::chrono::milliseconds(std::atoi(v)), ++i;
    else if (a == "--control")
      control = v, ++i;
  }
  for (int s : {SIGUSR1, SIGUSR2, SIGTERM, SIGINT}) std::signal(s, onsignal);
  FakeZ21 station(firmware);
  station.silent(silent);
  Control commands(control);
  std::FILE* log = std::fopen(argv[2], "w");
  std::FILE* at = std::fopen((std::string(argv[2]) + ".at").c_str(), "w");
  if (!log || !at) return 1;
  const auto began = std::chrono::steady_clock::now();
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
    commands.serve(station);
    const auto got = station.got();
    for (; written < got.size(); ++written) {
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(got[written].at - began).count();
      std::fprintf(log, "%s\n", got[written].record.c_str());
      std::fprintf(at, "%lld %s\n", static_cast<long long>(ms), got[written].record.c_str());
    }
    std::fflush(log);
    std::fflush(at);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::fclose(log);
  std::fclose(at);
  return 0;
}
