// What one operate pass costs on an idle layout: 128 active locomotives, nothing
// changing, the sim station answering the polls.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "driver/gameport.h"
#include "driver/int70.h"
#include "driver/sim/simstation.h"
#include "operate/loop.h"
#include "platform/platform.h"
#include "state/tables.h"

static void OperatePassIdle(benchmark::State& state) {
  platform::Screen screen;
  platform::ScriptKeyboard keys;
  platform::TestClock clock;
  platform::Ports ports;
  platform::install({&screen, &keys, &clock, &ports, nullptr});
  GamePort gameport;
  SimStation sim(gameport);
  setdriver(&sim);

  char dir[] = "/tmp/vurida-bench-XXXXXX";
  if (!mkdtemp(dir)) std::abort();
  for (int i = 0; i < NLOCOS; ++i) {
    locos[i].active = 1;
    locos[i].throttle = i % 9;
  }
  startup(std::string(dir) + "/vurida");
  pass();
  pass();
  for (auto _ : state) pass();
  rmdir(dir);
}
BENCHMARK(OperatePassIdle);
