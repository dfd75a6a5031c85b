// The fake LocoNet interface and station as a program of its own, for the end-to-end
// tests:
//   fakeloconet WHEREFILE LOGFILE [--server] [--noecho] [--slots N] [--zephyr]
//               [--off] [--handheld N]
// writes where the console reaches it (the pty's link, LINK beside WHEREFILE, or
// 127.0.0.1:PORT with --server) into WHEREFILE and every message that reaches it (hex)
// into LOGFILE, one a line. SIGUSR1: a handheld drives locomotive 3 at speed byte 65
// (with --handheld N: takes locomotive N in a slot of its own and drives it so, and
// LOGFILE.state says "power P running R speed S" of the track and that slot);
// SIGUSR2: the link drops (the cable pulled, the TCP client closed); SIGHUP: the
// station goes silent, or answers again (--off: silent from the start). It ends on
// SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "driver/loconetfake.h"

namespace {

volatile std::sig_atomic_t handheldasked = 0, dropasked = 0, silenceasked = 0, ended = 0;

void onsignal(int s) {
  if (s == SIGUSR1) handheldasked = 1;
  if (s == SIGUSR2) dropasked = 1;
  if (s == SIGHUP) silenceasked = 1;
  if (s == SIGTERM || s == SIGINT) ended = 1;
}

// The track and the handheld's slot, rewritten whenever they change.
void writestate(const FakeLocoNet& station, int address, const std::string& log,
                std::string& last) {
  const auto slot = station.slotof(address);
  const std::string now = "power " + std::to_string(station.power()) + " running " +
                          std::to_string(station.running()) + " speed " +
                          std::to_string(slot ? slot->spd : 0);
  if (now == last) return;
  last = now;
  if (std::FILE* f = std::fopen((log + ".state.tmp").c_str(), "w")) {
    std::fprintf(f, "%s\n", now.c_str());
    std::fclose(f);
    std::rename((log + ".state.tmp").c_str(), (log + ".state").c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: fakeloconet WHEREFILE LOGFILE [--server] [--noecho] [--slots N] "
                 "[--zephyr] [--off] [--handheld N]\n");
    return 2;
  }
  LocoNetPersonality p;
  bool silent = false;
  int handheld = 0;
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--server")
      p.interface = LocoNetPersonality::Interface::lbserver;
    else if (a == "--noecho")
      p.interface = LocoNetPersonality::Interface::noecho;
    else if (a == "--off")
      silent = true;
    else if (a == "--zephyr")
      p.stop_of_all = false;
    else if (a == "--slots" && i + 1 < argc)
      p.slots = std::atoi(argv[++i]);
    else if (a == "--handheld" && i + 1 < argc)
      handheld = std::atoi(argv[++i]);
  }
  for (int s : {SIGUSR1, SIGUSR2, SIGHUP, SIGTERM, SIGINT}) std::signal(s, onsignal);
  const std::string where = argv[1];
  FakeLocoNet station(p, where + ".link");
  station.stationoff(silent);
  std::FILE* log = std::fopen(argv[2], "w");
  if (!log) return 1;
  if (std::FILE* f = std::fopen((where + ".tmp").c_str(), "w")) {
    std::fprintf(f, "%s\n", station.where().c_str());
    std::fclose(f);
    std::rename((where + ".tmp").c_str(), where.c_str());
  }
  size_t written = 0;
  std::string state;
  while (!ended) {
    if (handheldasked) {
      handheldasked = 0;
      if (handheld) station.handheldtake(handheld);
      station.handheldspeed(handheld ? handheld : 3, 65);
    }
    if (handheld) writestate(station, handheld, argv[2], state);
    if (dropasked) {
      dropasked = 0;
      station.droplink();
    }
    if (silenceasked) {
      silenceasked = 0;
      silent = !silent;
      station.stationoff(silent);
    }
    const auto got = station.received();
    for (; written < got.size(); ++written) std::fprintf(log, "%s\n", got[written].c_str());
    std::fflush(log);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::fclose(log);
  return 0;
}
