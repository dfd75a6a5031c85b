#pragma once
// Tells the station's power reports that answer the console's own power commands from
// those of a change made elsewhere (another client, a station that restarted), by what
// the release sends: up to 5.1 one summary line for every power command, from 5.2 a
// burst, from 5.2.16 only for a real change and nothing for one that changes nothing.
#include <chrono>
#include <deque>
#include <optional>
#include <string>

#include "driver/dccex/protocol.h"

namespace dccex {

class PowerWatch {
 public:
  using Clock = std::chrono::steady_clock;
  // A report expected for a command of ours is given up after patience.
  explicit PowerWatch(Release release = {},
                      std::chrono::milliseconds patience = std::chrono::seconds(2));

  // A power command sent: "<0>", "<1>", "<0 MAIN>", "<1 PROG>", "<1 JOIN>", ...
  void sent(const std::string& line, Clock::time_point now);
  // A line from the station. True when it reports the main track off by a change
  // that none of our commands still to be answered explains.
  bool offelsewhere(const Reply& r, Clock::time_point now);
  // The tracks as the station last reported them.
  std::optional<TrackPower> known() const { return known_; }

 private:
  struct Expected {
    TrackPower state;
    Clock::time_point since;
  };
  std::optional<TrackPower> predicted() const;

  bool quiet_;
  std::chrono::milliseconds patience_;
  PowerReports reports_;
  std::optional<TrackPower> known_;  // as the station last reported
  std::deque<Expected> expected_;    // in the order of our commands
};

}  // namespace dccex
