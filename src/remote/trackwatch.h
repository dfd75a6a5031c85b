#pragma once
// Watches the driver calls on their way to the station for what remote controllers are told: the
// track's power mode and the switches set. It passes every call on unchanged.
#include <functional>

#include "driver/int70.h"
#include "operate/switches.h"

namespace remote {

class TrackWatch : public Int70 {
 public:
  // Puts itself in front of the driver that is set; the destructor puts that one back.
  void install();
  ~TrackWatch() override;

  void call(Regs& r) override;

  // The mode of the last dccmode: 0 off, 1 operate, 2 service; -1 none yet.
  int mode() const { return mode_; }

  std::function<void()> onmode;
  std::function<void(switchpos)> onswitch;  // an output activated

 private:
  Int70* inner_ = nullptr;
  bool installed_ = false;
  int mode_ = -1;
};

}  // namespace remote
