#include "driver/dccex/power.h"

#include <algorithm>

namespace dccex {

namespace {

// The state that a power command leaves, from the state before it.
std::optional<TrackPower> after(const std::string& line, TrackPower state) {
  const Reply r = parsereply(line);
  if (r.op != '0' && r.op != '1') return std::nullopt;
  const bool on = r.op == '1';
  const std::string track = r.args.empty() ? "" : r.args[0];
  if (track.empty() || iskeyword(track, "JOIN")) {
    state = TrackPower{on, on};
  } else if (iskeyword(track, "MAIN")) {
    state.main = on;
  } else if (iskeyword(track, "PROG")) {
    state.prog = on;
  } else {
    return std::nullopt;
  }
  return state;
}

}  // namespace

PowerWatch::PowerWatch(Release release, std::chrono::milliseconds patience)
    : quiet_(release.quietpower()), patience_(patience), reports_(release.bursts()) {}

std::optional<TrackPower> PowerWatch::predicted() const {
  if (!expected_.empty()) return expected_.back().state;
  return known_;
}

void PowerWatch::sent(const std::string& line, Clock::time_point now) {
  const std::optional<TrackPower> before = predicted();
  const auto state = after(line, before.value_or(TrackPower{}));
  if (!state) return;
  // A command that changes nothing may get no report.
  if (quiet_ && before && *before == *state) return;
  expected_.push_back(Expected{*state, now});
}

std::optional<TrackPower> PowerWatch::elsewhere(const Reply& r, Clock::time_point now) {
  while (!expected_.empty() && now - expected_.front().since > patience_) expected_.pop_front();
  const auto state = reports_.take(r);
  if (!state) return std::nullopt;
  known_ = state;
  // Reports come in the order of the commands: one that answers a later command of
  // ours means the earlier ones changed nothing worth a report.
  const auto ours = std::find_if(expected_.begin(), expected_.end(),
                                 [&](const Expected& e) { return e.state.main == state->main; });
  if (ours != expected_.end()) {
    expected_.erase(expected_.begin(), ours + 1);
    return std::nullopt;
  }
  // With a command of ours still to be answered, it will set the main track.
  if (!expected_.empty()) return std::nullopt;
  return state;
}

}  // namespace dccex
