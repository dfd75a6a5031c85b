/*
 * Gives each run a simulated machine and a fresh start. Console moves into a private working
 * directory, empties it, resets the global tables and installs its own screen, keyboard, clock,
 * ports and driver; its destructor undoes the installation. Input is queued as key codes, and once
 * it runs out the keyboard throws InputEnd, which unwinds the program's otherwise endless loops.
 * The tables and the installed platform are global, so two Consoles must not be alive together.
 */
#include "harness.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "driver/dcc.h"
#include "operate/locoupdate.h"
#include "operate/loop.h"
#include "platform/keyboard.h"
#include "service/servicemode.h"
#include "state/tables.h"

namespace fuzz {

namespace {

// The extended keys that the terminal's key decoder delivers, Ctrl-@ (3) among them.
constexpr std::array scans = {3,
                              int(platform::F1),
                              int(platform::F2),
                              int(platform::F3),
                              int(platform::F4),
                              int(platform::F5),
                              int(platform::F6),
                              int(platform::F7),
                              int(platform::F8),
                              int(platform::F9),
                              int(platform::F10),
                              int(platform::HOME),
                              int(platform::UP),
                              int(platform::PGUP),
                              int(platform::LEFT),
                              int(platform::RIGHT),
                              int(platform::END),
                              int(platform::DOWN),
                              int(platform::PGDN),
                              int(platform::INS),
                              int(platform::DEL)};

// The tables as the program finds them when it starts.
void resettables() {
  for (trinfo& l : locos) l = trinfo();
  for (thinfo& t : throttle) t = thinfo();
  for (int16_t& t : throttles) t = 0;
  c = config{};
  for (fx& f : sfx) f = fx{};
  numfx = 0;
  functhrottle = -1;
  funcpos = 0;
  functime = 0;
  // A route file left open by the previous run is closed before the pointer is lost; the test is
  // needed because fclose must not be given null.
  if (route) std::fclose(route);
  route = nullptr;
  visit = Visit{};
}

}  // namespace

// Ends in abort, so callers such as the lambda in workdir() need no return value after it.
void fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
  std::abort();
}

const std::string& workdir() {
  // The name outlives every static, so that the clean-up at exit can still use it. In
  // memory where the machine has a place for it: the setup file is saved with fsync.
  static char made[64];
  // The static initialiser runs the lambda once per process; later calls return the same
  // directory.
  static const std::string* dir = [] {
    for (const char* base : {"/dev/shm", "/tmp"}) {
      // The template is written afresh for each base because mkdtemp changes it in place.
      std::snprintf(made, sizeof made, "%s/vurida-fuzz-XXXXXX", base);
      if (!mkdtemp(made)) continue;
      std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(made, ignored);
      });
      return new std::string(made);
    }
    fail("a private working directory", __FILE__, __LINE__);
  }();
  return *dir;
}

// A relative name resolves against the current directory, which is the working directory only
// while a Console is alive. The temporary stream closes at the end of the statement, so the
// contents are on file at return.
void writefile(const std::string& name, std::string_view contents) {
  workdir();
  std::ofstream(name, std::ios::binary | std::ios::trunc)
      .write(contents.data(), std::streamsize(contents.size()));
}

// Removes the entries but keeps the directory itself, as it may be the current one.
void clearworkdir() {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(workdir(), ignored))
    std::filesystem::remove_all(entry.path(), ignored);
}

void copyexamples() {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(VURIDA_EXAMPLES, ignored))
    std::filesystem::copy_file(entry.path(), workdir() + "/" + entry.path().filename().string(),
                               std::filesystem::copy_options::overwrite_existing, ignored);
}

// The keys of an Alt chord: Backspace, the letter rows with their punctuation, Enter,
// the digit row, Tab.
bool isaltscan(int code) {
  return code == 14 || (code >= 16 && code <= 28) || (code >= 30 && code <= 41) ||
         (code >= 43 && code <= 53) || (code >= 120 && code <= 131) || code == 165;
}

bool isscan(int code) {
  for (int s : scans)
    if (s == code) return true;
  return isaltscan(code);
}

// A nonzero byte is one key code. A zero byte takes the next byte, modulo the 21 entries of scans,
// as an extended key: bytes 0, 22 give index 1 and queue 0, then F1. A zero at the very end is
// dropped, so no prefix is queued without its scan code.
void InputKeyboard::type(std::string_view keys) {
  for (size_t i = 0; i < keys.size(); ++i) {
    const uint8_t b = uint8_t(keys[i]);
    if (b != 0) {
      keys_.push_back(b);
    } else if (i + 1 < keys.size()) {
      keys_.push_back(0);
      keys_.push_back(scans[uint8_t(keys[++i]) % scans.size()]);
    }
  }
}

void InputKeyboard::text(std::string_view keys) {
  for (char k : keys) keys_.push_back(uint8_t(k));
}

void InputKeyboard::ext(int scan) {
  keys_.push_back(0);
  keys_.push_back(scan);
}

// With idlepolls at 2, two empty polls return and the third throws.
void InputKeyboard::idle() {
  clock_.advance(500);
  if (++idle_ > idlepolls) throw InputEnd{};
}

bool InputKeyboard::kbhit() {
  clock_.advance(1);
  if (keys_.empty()) idle();
  return !keys_.empty();
}

// Throws at once on an empty queue, whatever idlepolls allows, since no key could ever arrive.
int InputKeyboard::getch() {
  if (keys_.empty()) throw InputEnd{};
  const int code = keys_.front();
  keys_.pop_front();
  return code;
}

void Recorder::call(Regs& r) {
  // Copied first, because the station receives the registers by reference and may overwrite them
  // with its answer.
  const Regs in = r;
  station_.call(r);
  calls.push_back({in, r});
}

Console::Console() {
  char here[4096];
  if (!getcwd(here, sizeof here) || chdir(workdir().c_str()) != 0)
    fail("into the working directory", __FILE__, __LINE__);
  cwd_ = here;
  clearworkdir();
  resettables();
  ports.attach(&lpt);
  platform::install({&screen, &keys, &clock, &ports, nullptr});
  setdriver(&driver);
}

// The loco update keeps what it last sent; one update of the start-up tables brings it
// back to them, so that every run starts where the program does.
Console::~Console() {
  resettables();
  // Must precede setdriver(nullptr), while this console's driver is still in place.
  updatelocos();
  setdriver(nullptr);
  platform::install({});
  if (chdir(cwd_.c_str()) != 0) fail("back from the working directory", __FILE__, __LINE__);
}

// Window edges are inclusive and count from 1, and the cursor is in the same screen coordinates: a
// window from 10 to 20 needs cursorx between 10 and 20.
void Console::checkscreen() const {
  const platform::Screen::Window w = screen.current();
  FUZZ_CHECK(w.left >= 1 && w.left <= w.right && w.right <= platform::screenwidth);
  FUZZ_CHECK(w.top >= 1 && w.top <= w.bottom && w.bottom <= platform::screenheight);
  FUZZ_CHECK(screen.cursorx() >= w.left && screen.cursorx() <= w.right);
  FUZZ_CHECK(screen.cursory() >= w.top && screen.cursory() <= w.bottom);
}

void operate() {
  try {
    startup(workdir() + "/vurida");
    while (pass()) {
    }
  } catch (const InputEnd&) {
  }
  // Reached both when pass() returns false and when the input ends, even during startup.
  quit();
}

}  // namespace fuzz
