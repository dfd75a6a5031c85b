/*
 * Works out a station link's question and silence deadlines from the times its caller passes in;
 * nothing here reads a clock.
 */
#include "driver/linkwatch.h"

#include <algorithm>

namespace station {

void LinkWatch::opened(Clock::time_point now) {
  heard_ = now;
  nextpoll_ = now;
}

bool LinkWatch::polldue(Clock::time_point now) {
  if (now < nextpoll_) return false;
  // Counted from now, so a late caller asks once and does not catch up in a burst.
  nextpoll_ = now + timing_.poll;
  return true;
}

bool LinkWatch::silent(Clock::time_point now) const {
  return timing_.silence.count() > 0 && now - heard_ >= timing_.silence;
}

LinkWatch::Clock::time_point LinkWatch::next() const {
  if (timing_.silence.count() == 0) return nextpoll_;
  return std::min(nextpoll_, heard_ + timing_.silence);
}

}  // namespace station
