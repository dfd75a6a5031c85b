#pragma once
// Service mode on the headless console with the sim station's programming track behind
// the recording driver, in a private working directory for the type and CV files.
#include <functional>
#include <string>
#include <vector>

#include "driver/gameport.h"
#include "driver/sim/simstation.h"
#include "support/scenario.h"

class Service : public Scenario {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A file in the working directory, written as given.
  void file(const std::string& name, const std::string& text);
  std::string contents(const std::string& name) const;

  // Keys typed as soon as ready() holds, one step after the other; when every step is
  // done and the keys are used up, "x" leaves service mode.
  void when(std::function<bool()> ready, const std::string& keys);
  void afterread(const std::string& keys);
  void now(const std::string& keys) {
    when([] { return true; }, keys);
  }
  void run();  // servicemode() until "x"

  // The message window's rows 2-15 of the screen, from column 30.
  std::string messages() const { return console(); }
  int scans() const;  // driver scan calls since the last clear

  GamePort gameport_;
  SimStation sim_{gameport_};

 private:
  struct Step {
    std::function<bool()> ready;
    std::string keys;
  };
  void idle();
  std::vector<Step> steps_;
  size_t next_ = 0;
  bool left_ = false;
  long idles_ = 0;
  std::string cwd_;
};
