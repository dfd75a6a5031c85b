#include "headless.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "driver/int70.h"
#include "state/tables.h"

Headless::Headless() {
  char templ[] = "/tmp/vurida-bench-XXXXXX";
  char here[4096];
  if (!mkdtemp(templ) || !getcwd(here, sizeof here) || chdir(templ) != 0) std::abort();
  dir = templ;
  cwd_ = here;
  // The tables as the program finds them at start: the benchmarks run in one process,
  // and a layout left by one (locomotives on the keyboard throttle) would change the next.
  for (trinfo& l : locos) l = trinfo();
  for (thinfo& t : throttle) t = thinfo();
  for (int16_t& t : throttles) t = 0;
  c = config{};
  platform::install({&screen, &keys, &clock, &ports, nullptr});
  setdriver(&sim);
}

Headless::~Headless() {
  setdriver(nullptr);
  platform::install({});
  if (chdir(cwd_.c_str()) != 0) std::abort();
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}
