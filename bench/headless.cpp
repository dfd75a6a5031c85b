#include "headless.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "driver/int70.h"

Headless::Headless() {
  char templ[] = "/tmp/vurida-bench-XXXXXX";
  char here[4096];
  if (!mkdtemp(templ) || !getcwd(here, sizeof here) || chdir(templ) != 0) std::abort();
  dir = templ;
  cwd_ = here;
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
