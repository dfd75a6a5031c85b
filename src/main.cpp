// vurida: wires the platform and the station backend, then runs the operate loop.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver/dccex/station.h"
#include "driver/gameport.h"
#include "driver/int70.h"
#include "driver/joystick.h"
#include "driver/sim/simcontrol.h"
#include "driver/sim/simstation.h"
#include "driver/trace.h"
#include "operate/locoupdate.h"
#include "operate/loop.h"
#include "options.h"
#include "platform/conio.h"
#include "platform/dos.h"
#include "platform/interrupts.h"
#include "platform/platform.h"
#include "platform/serialtty.h"
#include "platform/terminal.h"
#include "platform/uart.h"
#include "platform/waiters.h"
#include "state/fileplace.h"
#include "state/tables.h"
#include "withrottle/phones.h"

namespace {

int usageerror(const std::string& why) {
  std::fprintf(stderr, "vurida: %s\n%s\n", why.c_str(), usage);
  return 2;
}

// The line on stderr while a DCC-EX station boots: rewritten every second on a
// terminal, written once elsewhere.
void waitingline(const std::string& what, int seconds) {
  if (isatty(STDERR_FILENO))
    std::fprintf(stderr, "\rvurida: %s: %d s", what.c_str(), seconds);
  else if (seconds == 1)
    std::fprintf(stderr, "vurida: %s\n", what.c_str());
}

// --station dccex:...: a DCC-EX station that has answered, or nothing (the reason
// in why). The sim control channel still moves the game-port inputs.
std::unique_ptr<dccex::Station> connectdccex(const Options& o, GamePort& gameport,
                                             SimControl& control, std::string& why) {
  dccex::Target target;
  dccex::parsetarget(o.station.substr(std::string(dccex::prefix).size()), target, why);
  dccex::Timing timing;
  timing.boot = std::chrono::seconds(o.stationwait);
  auto backend = std::make_unique<dccex::Station>(target, gameport, timing);
  const std::string what = dccex::waitingfor(target, std::chrono::seconds(o.stationwait));
  bool waited = false;
  const bool up = backend->start([&](int seconds) {
    waitingline(what, seconds);
    waited = true;
  });
  if (waited && isatty(STDERR_FILENO)) std::fputc('\n', stderr);
  if (!up) {
    why = dccex::noanswer(target, backend->failure());
    return nullptr;
  }
  backend->onpoll = [&control] { control.poll(); };
  backend->onnotice = [](const std::string& text) { cprintf("%s\r\n", text.c_str()); };
  backend->fourteensteps([](int address) { return locos[address].spmode == 1; });
  backend->onloco = followstation;
  return backend;
}

// Wakes the console's waits when a descriptor becomes readable, and takes what came
// there, so that an idle console sleeps until a command or an event arrives.
class Readable : public platform::Waiter {
 public:
  Readable(std::function<int()> fd, std::function<void()> take)
      : fd_(std::move(fd)), take_(std::move(take)) {
    platform::addwaiter(this);
  }
  ~Readable() override { platform::removewaiter(this); }
  Readable(const Readable&) = delete;
  Readable& operator=(const Readable&) = delete;
  void fds(std::vector<pollfd>& into) override {
    if (const int fd = fd_(); fd >= 0) into.push_back({fd, POLLIN, 0});
  }
  void serve() override { take_(); }

 private:
  std::function<int()> fd_;
  std::function<void()> take_;
};

// The sim control channel and the joysticks wake an idle console when input comes.
std::vector<std::unique_ptr<Readable>> wakeoninput(
    SimControl& control, const std::vector<std::unique_ptr<Joystick>>& sticks) {
  std::vector<std::unique_ptr<Readable>> readables;
  if (control.isopen())
    readables.push_back(std::make_unique<Readable>([&control] { return control.fd(); },
                                                   [&control] { control.poll(); }));
  for (const auto& stick : sticks)
    readables.push_back(std::make_unique<Readable>([s = stick.get()] { return s->fd(); },
                                                   [s = stick.get()] { s->poll(); }));
  return readables;
}

// --withrottle: the phones' server, or nothing without the option. False, with the
// reason in why, when it cannot listen.
bool startphones(const Options& o, withrottle::Phones& phones, std::string& why) {
  if (o.withrottle.empty()) return true;
  withrottle::Endpoint e;
  withrottle::parseendpoint(o.withrottle, e, why);  // checked with the other options
  return phones.start(e, true, why);
}

void printdiagnostics() {
  for (const std::string& d : platform::diagnostics())
    std::fprintf(stderr, "vurida: %s\n", d.c_str());
}

// The joysticks of --throttle, each on its game-port input, polled whenever the
// driver reads the game port. False, with the reason in why, for a path that cannot
// be opened.
bool openjoysticks(const Options& o, GamePort& gameport,
                   std::vector<std::unique_ptr<Joystick>>& sticks, std::string& why) {
  for (size_t n = 0; n < o.throttles.size(); ++n) {
    if (o.throttles[n].empty()) continue;
    sticks.push_back(std::make_unique<Joystick>(gameport, int(n)));
    if (!sticks.back()->open(o.throttles[n], why)) {
      why = "--throttle " + std::to_string(n + 1) + "=" + o.throttles[n] + ": " + why;
      return false;
    }
  }
  if (!sticks.empty())
    gameport.onread = [&sticks] {
      for (auto& stick : sticks) stick->poll();
    };
  return true;
}

// The operate loop until a confirmed quit or a stop request, then the quit sequence.
void operate() {
  try {
    startup(platform::programpath());
    while (pass()) {
    }
  } catch (const platform::StopRequest&) {
  }
  quit();
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::string why;
  if (!parseoptions(argc, argv, o, why)) return usageerror(why);
  if (o.help) {
    printhelp(stdout, fileplace(platform::programpath(), ".CFG").folder);
    return 0;
  }
  if (o.version) {
    std::printf("vurida %s\n", VURIDA_VERSION);
    return 0;
  }
  if (!o.trace.empty() && !trace().open(o.trace, o.traceall))
    return usageerror("cannot write the trace file " + o.trace);

  GamePort gameport;
  SimStation sim(gameport);
  SimControl control(sim, gameport);
  if (!o.simcontrol.empty() && !control.open(o.simcontrol, why))
    return usageerror("--sim-control " + o.simcontrol + ": " + why);
  std::vector<std::unique_ptr<Joystick>> joysticks;
  if (!openjoysticks(o, gameport, joysticks, why)) return usageerror(why);
  const auto readables = wakeoninput(control, joysticks);
  std::unique_ptr<dccex::Station> dccexstation;
  if (o.station != "sim") {
    dccexstation = connectdccex(o, gameport, control, why);
    if (!dccexstation) {
      std::fprintf(stderr, "vurida: %s\n", why.c_str());
      return 2;
    }
    setdriver(dccexstation.get());
  } else {
    setdriver(&sim);
  }

  remote::Sessions layer;
  withrottle::Phones phones(layer);
  if (!startphones(o, phones, why)) return usageerror(why);

  platform::Screen screen;
  platform::WallClock clock;
  platform::Ports ports;
  platform::ParallelPort lpt;
  lpt.onwrite = [](uint16_t port, uint8_t value) { trace().out(port, value); };
  ports.attach(&lpt);
  platform::Pic8259 pic;
  platform::Uart8250 com1(pic);
  ports.attach(&pic);
  ports.attach(&com1);
  platform::SerialTty com1tty;  // no byte ever arrives without --com1
  if (!o.com1.empty()) {
    if (!com1tty.open(o.com1, why)) return usageerror("--com1 " + o.com1 + ": " + why);
    com1.setline(&com1tty);
  }
  platform::Terminal terminal;
  if (!terminal.start(why)) return usageerror(why);
  platform::TerminalKeyboard keyboard(terminal, screen, clock);
  screen.textmode(terminal.startmode());
  platform::install({&screen, &keyboard, &clock, &ports, &terminal});
  if (com1tty.isopen()) com1tty.start(com1);

  operate();
  platform::runexit();  // the bus link's clean-up, while the devices still exist

  phones.stop();
  terminal.flush(screen);
  terminal.stop();
  trace().close();
  printdiagnostics();
  return 0;
}
