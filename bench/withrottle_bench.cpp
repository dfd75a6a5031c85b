// What phones cost the console: one second of operate passes (1000, the pace of an idle
// console) while 16 phones each send 20 speed lines a second, against the same second
// without phones. The counters give the phones' extra share of one core and the most
// passes after the one that read a speed line until it reached the driver.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "headless.h"
#include "operate/loop.h"
#include "platform/platform.h"
#include "platform/waiters.h"
#include "withrottle/phones.h"

namespace {

constexpr int PHONES = 16;
constexpr int LINESPERSECOND = 20;
constexpr int PASSESPERSECOND = 1000;
constexpr int NEVER = 10;

int phone(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
  return fd;
}

void say(int fd, const std::string& line) {
  const std::string l = line + "\n";
  if (send(fd, l.data(), l.size(), MSG_NOSIGNAL) != ssize_t(l.size())) std::abort();
}

// Reads and drops what the server sent, so that no phone is dropped as one that never reads.
void drain(int fd) {
  char buffer[65536];
  while (recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
  }
}

// Waits until the server has something to read (loopback is quick, but not instant).
void arrived() {
  std::vector<pollfd> fds = platform::waiterfds();
  for (pollfd& f : fds) f.events = POLLIN;
  poll(fds.data(), fds.size(), 1000);
}

double cpuseconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The headless console on the sim station, with the phones' server beside it.
struct Console : Headless {
  void start() {
    startup(program());
    pass();
  }
  // One second of passes, every phone sending a line every 1000/20 passes, spread out;
  // the processor time of the passes alone (the phones' own sending is not the console's).
  double second(const std::vector<int>& phones, int& speed, int& slowest) {
    double spent = 0;
    for (int p = 0; p < PASSESPERSECOND; ++p) {
      clock.advance(1);
      for (size_t i = 0; i < phones.size(); ++i) {
        if ((p + int(i) * 3) % (PASSESPERSECOND / LINESPERSECOND)) continue;
        speed = speed % 120 + 1;
        say(phones[i], "MTAS" + std::to_string(i + 1) + "<;>V" + std::to_string(speed));
        if (i == 0) slowest = std::max(slowest, passestodriver(speed));
      }
      const double t = cpuseconds();
      pass();
      spent += cpuseconds() - t;
      for (int fd : phones) drain(fd);
    }
    return spent;
  }
  // The passes after the one that read the line until phone 1's locomotive runs at the
  // speed just sent; NEVER when ten passes did not bring it.
  int passestodriver(int v) {
    arrived();
    pass();
    const int code = remote::speedcode(v, 2);
    int n = 0;
    while (sim.loco(1).speed != code && n < NEVER) {
      pass();
      ++n;
    }
    return n;
  }
};

void PhonesOneSecond(benchmark::State& state) {
  Console console;
  console.start();
  int idlespeed = 0, none = 0;
  double idle = 0;  // the console's own cost, without phones
  for (int s = 0; s < 5; ++s) idle += console.second({}, idlespeed, none) / 5;
  remote::Sessions layer;
  withrottle::Phones phones(layer);
  std::string why;
  if (!phones.start({"127.0.0.1", 0}, false, why)) std::abort();
  std::vector<int> fds;
  for (int i = 0; i < PHONES; ++i) {
    fds.push_back(phone(phones.port()));
    say(fds.back(), "HUbench" + std::to_string(i));
    say(fds.back(), "Nbench" + std::to_string(i));
    arrived();
    pass();
    say(fds.back(), "MT+S" + std::to_string(i + 1) + "<;>S" + std::to_string(i + 1));
    arrived();
    pass();
  }
  int speed = 0, slowest = 0;
  double with = 0;
  for (auto _ : state) with += console.second(fds, speed, slowest);
  if (slowest >= NEVER) state.SkipWithError("phone 1's speed lines did not reach the driver");
  const double n = double(state.iterations());
  state.counters["idle_core_pct"] = idle * 100;
  state.counters["phones_extra_core_pct"] = (with / n - idle) * 100;
  state.counters["passes_to_driver"] = slowest;
  for (int fd : fds) close(fd);
}
BENCHMARK(PhonesOneSecond)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
