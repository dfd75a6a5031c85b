// vurida: wires the platform and the station backend, then runs the operate loop.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver/dccex/station.h"
#include "driver/gameport.h"
#include "driver/int70.h"
#include "driver/joystick.h"
#include "driver/loconet/station.h"
#include "driver/sim/simcontrol.h"
#include "driver/sim/simstation.h"
#include "driver/trace.h"
#include "driver/z21/station.h"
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
#include "roster/book.h"
#include "state/fileplace.h"
#include "state/tables.h"
#include "web/browsers.h"
#include "web/pin.h"
#include "withrottle/phones.h"

namespace {

int usageerror(const std::string& why) {
  std::fprintf(stderr, "vurida: %s\n%s\n", why.c_str(), usage);
  return 2;
}

// A failure that no other command line would mend: its reason alone.
int failure(const std::string& why) {
  std::fprintf(stderr, "vurida: %s\n", why.c_str());
  return 2;
}

// The line on stderr while a station boots or is looked for: rewritten every second on a
// terminal, written once elsewhere.
void waitingline(const std::string& what, int seconds) {
  if (isatty(STDERR_FILENO))
    std::fprintf(stderr, "\rvurida: %s: %d s", what.c_str(), seconds);
  else if (seconds == 1)
    std::fprintf(stderr, "vurida: %s\n", what.c_str());
}

// Starts a station backend, with the waiting line while the station boots or is
// looked for.
template <class Backend>
bool startstation(Backend& backend, const std::string& what) {
  bool waited = false;
  const bool up = backend.start([&](int seconds) {
    waitingline(what, seconds);
    waited = true;
  });
  if (waited && isatty(STDERR_FILENO)) std::fputc('\n', stderr);
  return up;
}

// What a station backend tells the console, and what it asks of it. The sim control
// channel still moves the game-port inputs.
template <class Backend>
void wirestation(Backend& backend, SimControl& control) {
  backend.onpoll = [&control] { control.poll(); };
  backend.onnotice = [](const std::string& text) { cprintf("%s\r\n", text.c_str()); };
  backend.fourteensteps([](int address) { return locos[address].spmode == 1; });
  backend.onloco = followstation;
}

// --station FAMILY:...: a station of that family that has answered, or nothing (the
// reason in why).
template <class Station, class Target, class Timing>
std::unique_ptr<Int70> connectstation(const Options& o, const char* prefix, GamePort& gameport,
                                      SimControl& control, std::string& why) {
  Target target;
  parsetarget(o.station.substr(std::string(prefix).size()), target, why);
  Timing timing;
  timing.boot = std::chrono::seconds(o.stationwait);
  auto backend = std::make_unique<Station>(target, gameport, timing);
  if (!startstation(*backend, waitingfor(target, std::chrono::seconds(o.stationwait)))) {
    why = noanswer(target, backend->failure());
    return nullptr;
  }
  wirestation(*backend, control);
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
  platform::Endpoint e;
  platform::parseendpoint(o.withrottle, e, why);  // checked with the other options
  return phones.start(e, true, why);
}

// --web: the browsers' page, or nothing without the option. The pin comes from
// --web-pin or, out of sight of ps, from VURIDA_WEB_PIN. False, with the reason in why,
// when it cannot listen or the environment's pin is no pin.
bool startbrowsers(const Options& o, std::unique_ptr<web::Browsers>& browsers,
                   remote::Sessions& layer, std::string& why) {
  if (o.web.empty()) return true;
  std::string pin = o.webpin;
  if (const char* env = std::getenv("VURIDA_WEB_PIN"); pin.empty() && env && *env) pin = env;
  if (!pin.empty() && !web::validpin(pin)) {
    why = "VURIDA_WEB_PIN needs 4-12 digits";
    return false;
  }
  platform::Endpoint e;
  platform::parseendpoint(o.web, e, why, "--web");  // checked with the other options
  browsers = std::make_unique<web::Browsers>(layer, pin);
  for (const std::string& name : o.webhosts) browsers->knownas(name);
  return browsers->start(e, why);
}

// A pin without the page it guards: taken, but said, since the operator who gave it
// expects a page that is not there.
void unusedpin(const Options& o) {
  if (!o.web.empty()) return;
  if (!o.webpin.empty())
    std::fputs("vurida: --web-pin does nothing without --web\n", stderr);
  else if (const char* env = std::getenv("VURIDA_WEB_PIN"); env && *env)
    std::fputs("vurida: VURIDA_WEB_PIN does nothing without --web\n", stderr);
}

// --roster: the operator's JMRI roster, for the phones and the page. False, with the
// reason in why, when it cannot be read.
bool openroster(const Options& o, roster::Book& book, remote::Sessions& layer, std::string& why) {
  if (o.roster.empty()) return true;
  if (o.withrottle.empty() && o.web.empty()) {
    std::fputs("vurida: --roster does nothing without --withrottle or --web\n", stderr);
    return true;
  }
  if (!book.open(o.roster, why)) {
    why = "--roster " + o.roster + ": " + why;
    return false;
  }
  layer.useroster(&book);
  return true;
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
    const FilePlace setup = fileplace(platform::programpath(), ".CFG");
    printhelp(stdout, setup.folder, std::filesystem::path(setup.savename).stem().string());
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
  std::unique_ptr<Int70> station;
  if (o.station != "sim") {
    if (o.station.starts_with(z21::prefix))
      station = connectstation<z21::Station, z21::Target, z21::Timing>(o, z21::prefix, gameport,
                                                                       control, why);
    else if (o.station.starts_with(loconet::prefix))
      station = connectstation<loconet::Station, loconet::Target, loconet::Timing>(
          o, loconet::prefix, gameport, control, why);
    else
      station = connectstation<dccex::Station, dccex::Target, dccex::Timing>(
          o, dccex::prefix, gameport, control, why);
    if (!station) return failure(why);
  }
  Int70& backend = station ? *station : static_cast<Int70&>(sim);
  Traced traced(backend);
  setdriver(o.trace.empty() ? &backend : &traced);

  roster::Book book;
  remote::Sessions layer;
  if (!openroster(o, book, layer, why)) return failure(why);
  withrottle::Phones phones(layer);
  if (!startphones(o, phones, why)) return usageerror(why);
  std::unique_ptr<web::Browsers> browsers;
  if (!startbrowsers(o, browsers, layer, why)) return usageerror(why);
  unusedpin(o);
  if (browsers) phones.webport(browsers->port());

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
    if (!com1tty.open(o.com1, why)) return failure("--com1 " + o.com1 + ": " + why);
    com1.setline(&com1tty);
  }
  platform::Terminal terminal;
  if (!terminal.start(why)) return failure(why);
  platform::TerminalKeyboard keyboard(terminal, screen, clock);
  screen.textmode(terminal.startmode());
  platform::install({&screen, &keyboard, &clock, &ports, &terminal});
  if (com1tty.isopen()) com1tty.start(com1);

  operate();
  platform::runexit();  // the bus link's clean-up, while the devices still exist

  phones.stop();
  if (browsers) browsers->stop();
  terminal.flush(screen);
  terminal.stop();
  trace().close();
  printdiagnostics();
  return 0;
}
