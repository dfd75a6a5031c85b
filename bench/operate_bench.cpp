// What operate passes cost on a layout of 128 active locomotives, the sim station
// answering: an idle pass, and a pass with a change (one speed change that reaches
// every locomotive), with and without the console's messages.
#include <benchmark/benchmark.h>

#include "headless.h"
#include "operate/loop.h"
#include "platform/keyboard.h"
#include "state/tables.h"

namespace {

// Every locomotive active, on the hand throttles and the keyboard throttle in turn
// (keyboard: true puts them all on the keyboard throttle).
void layout(Headless& h, bool keyboard) {
  for (int i = 0; i < NLOCOS; ++i) {
    locos[i].active = 1;
    locos[i].throttle = keyboard ? KEYBOARD : i % 9;
  }
  startup(h.program());
  pass();
  pass();
}

void OperatePassIdle(benchmark::State& state) {
  Headless h;
  layout(h, false);
  for (auto _ : state) pass();
}
BENCHMARK(OperatePassIdle);

// One step up or down of the keyboard throttle: the pass that takes the key, and the
// pass whose loco update sends the new speed to all 128 locomotives.
void OperatePassSpeedChange(benchmark::State& state) {
  Headless h;
  layout(h, true);
  c.quiet = state.range(0) ? 0 : 1;
  h.keys.ext(platform::UP);
  pass();
  pass();
  if (h.sim.loco(0).speed == 0 || h.sim.loco(NLOCOS - 1).speed == 0) {
    state.SkipWithError("the speed change did not reach every locomotive");
    return;
  }
  bool up = false;
  for (auto _ : state) {
    h.keys.ext(up ? platform::UP : platform::DOWN);
    up = !up;
    pass();
    pass();
  }
  state.SetLabel(c.quiet ? "quiet" : "console messages");
}
BENCHMARK(OperatePassSpeedChange)->Arg(0)->Arg(1);

}  // namespace
