// What service mode's automatic read costs the console per CV: a decoder type that
// lists all 1024 CVs, read from the sim station's programming track, each one written
// into the table as it comes.
#include <benchmark/benchmark.h>

#include <fstream>

#include "driver/dcc.h"
#include "headless.h"
#include "service/servicemode.h"

namespace {

void ServiceAutoRead1024(benchmark::State& state) {
  Headless h;
  {
    std::ofstream type("ALL.DEC", std::ios::binary);
    type << "Every CV\r\n";
    for (int cv = 0; cv < 1024; ++cv) type << cv << " CV number " << cv << "\r\n";
  }
  dccmode(2);
  // Type 0 is selected, which starts the read; once it is done, "x" leaves.
  h.keys.onidle = [&] {
    if (visit.cvpos == READIDLE && h.keys.empty()) h.keys.type("x");
  };
  for (auto _ : state) {
    h.keys.type("0");
    servicemode();
    if (visit.cvlpos != 1024) {
      state.SkipWithError("the read did not take every CV");
      break;
    }
  }
  state.counters["per CV"] = benchmark::Counter(
      double(state.iterations()) * 1024, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetLabel("per read of 1024 CVs");
}
BENCHMARK(ServiceAutoRead1024)->Unit(benchmark::kMillisecond);

}  // namespace
