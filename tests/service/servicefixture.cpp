/*
 * Plays a scripted service mode session against the simulated station. SetUp enters the private
 * directory and sends the driver's calls to sim_; tests queue steps with when(), and run() then
 * blocks in servicemode() while the idle hook types each step once its condition holds, and x at
 * the end. The steps and the position in them outlast run(), so a test may queue more and run
 * again.
 */
#include "service/servicefixture.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "driver/dcc.h"
#include "service/servicemode.h"

void Service::SetUp() {
  Scenario::SetUp();
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  cwd_ = here;
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  driver_.answer = [this](Regs& r) {
    sim_.call(r);
    return true;
  };
  dccmode(2);  // service mode is entered with the track in programming mode
  // Drops the mode call just made, so tests count only their own calls.
  driver_.clear();
  keys_.onidle = [this] { idle(); };
}

void Service::TearDown() {
  keys_.onidle = nullptr;
  ASSERT_EQ(chdir(cwd_.c_str()), 0);
  Scenario::TearDown();
}

void Service::file(const std::string& name, const std::string& text) {
  std::ofstream(name, std::ios::binary) << text;
}

std::string Service::contents(const std::string& name) const {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void Service::when(std::function<bool()> ready, const std::string& keys) {
  steps_.push_back({std::move(ready), keys});
}

void Service::afterread(const std::string& keys) {
  when([] { return visit.cvpos == READIDLE; }, keys);
}

// A session that waits for ever fails instead of hanging.
void Service::idle() {
  // A step that is not ready holds back those behind it.
  if (next_ < steps_.size() && steps_[next_].ready()) {
    type(steps_[next_++].keys);
  } else if (next_ == steps_.size() && !left_) {
    left_ = true;
    type("x");
  } else if (++idles_ > 2000000) {
    throw std::runtime_error("the session waits for keys that never come");
  }
}

void Service::run() {
  left_ = false;
  servicemode();
}

int Service::scans() const {
  int n = 0;
  for (const auto& call : driver_.calls) {
    const int ah = call.in.ah();
    n += ah == 0x36 || ah == 0x38 || ah == 0x3B;
  }
  return n;
}
