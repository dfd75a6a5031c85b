#pragma once
// What the fuzz targets share: a private working directory, the headless platform with
// keys taken from the input, the tables put back to their start-up values, and a check
// that stops the run on a broken invariant.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "driver/gameport.h"
#include "driver/int70.h"
#include "driver/sim/simstation.h"
#include "platform/platform.h"

namespace fuzz {

// A broken invariant: says which and where, then aborts so that the fuzzer keeps the input.
[[noreturn]] void fail(const char* what, const char* file, int line);
#define FUZZ_CHECK(condition) ((condition) ? void(0) : ::fuzz::fail(#condition, __FILE__, __LINE__))

// The input as bytes.
inline std::string_view bytes(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A private directory, made at the first call and removed at exit.
const std::string& workdir();
// Writes a file (of the working directory while a Console lives), replacing what it held.
void writefile(const std::string& name, std::string_view contents);
// Removes every file of the working directory.
void clearworkdir();
// Copies the examples (decoder types, a CV value file, a route) into it.
void copyexamples();

// Thrown when the input has no more keys for the system: the end of one run.
struct InputEnd {};

// Keys from the input, as getch delivers them. kbhit moves the clock a little, as a
// pass of the real loop takes time; once the keys are used up, each idle poll moves it
// half a second, so that the time-outs come, and a bounded number of idle polls ends the
// run. A getch that finds no key ends it at once: nobody would ever type one.
class InputKeyboard : public platform::Keyboard {
 public:
  explicit InputKeyboard(platform::TestClock& clock) : clock_(clock) {}
  // Each byte is a character code; a 0 byte makes the next byte an extended key's scan
  // code, one of those the keyboard delivers.
  void type(std::string_view keys);
  // A fixed script: plain characters, and one extended key.
  void text(std::string_view keys);
  void ext(int scan);
  int idlepolls = 80;
  // Drops the keys left and starts the count of idle polls again, for a second run
  // with keys of its own.
  void again(int polls) {
    keys_.clear();
    idle_ = 0;
    idlepolls = polls;
  }
  bool kbhit() override;
  int getch() override;
  bool empty() const { return keys_.empty(); }

 private:
  void idle();
  platform::TestClock& clock_;
  std::deque<int> keys_;
  int idle_ = 0;
};

// One driver call as the station saw it: the registers in, and AX and the rest out.
struct Call {
  Regs in, out;
  uint8_t ah() const { return in.ah(); }
};

// Passes every call on to the station behind it and keeps it, so that a target can
// compare what the track was told with what its input asked for.
class Recorder : public Int70 {
 public:
  explicit Recorder(Int70& station) : station_(station) {}
  void call(Regs& r) override;
  std::vector<Call> calls;

 private:
  Int70& station_;
};

// Whether code follows 0 from a keyboard: an extended key's scan code.
bool isscan(int code);

// The headless console, with the sim station behind the driver: the system as the
// operator meets it, for one run, in the working directory as its current directory
// (the program works in its own). Constructing it empties the working directory and
// puts the tables back to their start-up values.
struct Console {
  Console();
  ~Console();
  platform::Screen screen;
  platform::TestClock clock;
  InputKeyboard keys{clock};
  platform::Ports ports;
  platform::ParallelPort lpt;
  GamePort gameport;
  SimStation sim{gameport};
  Recorder driver{sim};
  // The cursor inside the current window and the window on the screen.
  void checkscreen() const;

 private:
  std::string cwd_;
};

// The operate loop from start-up in the working directory until the input ends, then
// the quit.
void operate();

}  // namespace fuzz
