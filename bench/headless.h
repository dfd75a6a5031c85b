#pragma once
// The headless console for the benchmarks: the screen model, scripted keys, a test
// clock and the sim station behind the driver, in a private directory, on the tables
// as the program starts with them.
#include <string>

#include "driver/gameport.h"
#include "driver/sim/simstation.h"
#include "platform/platform.h"

struct Headless {
  Headless();
  ~Headless();
  Headless(const Headless&) = delete;
  Headless& operator=(const Headless&) = delete;
  std::string dir;  // the private directory, also the working directory meanwhile
  std::string program() const { return dir + "/vurida"; }
  platform::Screen screen;
  platform::ScriptKeyboard keys;
  platform::TestClock clock;
  platform::Ports ports;
  GamePort gameport;
  SimStation sim{gameport};

 private:
  std::string cwd_;
};
