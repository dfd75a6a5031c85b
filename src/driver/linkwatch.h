#pragma once
// Watches the link to a station: when to ask the station its cheap question again,
// when silence means the station is lost, and when to try to reach it again. Only
// times: the backend sends and reads itself, so a stream (serial, TCP) and datagrams
// (UDP, where silence is the only sign of a lost station) use it alike.
#include <chrono>

namespace station {

struct LinkTiming {
  std::chrono::milliseconds poll{1000};       // between questions
  std::chrono::milliseconds silence{0};       // nothing heard this long: lost (0: never)
  std::chrono::milliseconds reconnect{1000};  // between attempts to reach it
};

class LinkWatch {
 public:
  using Clock = std::chrono::steady_clock;
  using Timing = LinkTiming;

  explicit LinkWatch(Timing timing = {}) : timing_(timing) {}

  // A connection opened (or, for datagrams, the station answered first): the
  // question is due at once and silence counts from now.
  void opened(Clock::time_point now);
  // Anything at all came from the station.
  void heard(Clock::time_point now) { heard_ = now; }
  // Whether the question is due; true counts as asked.
  bool polldue(Clock::time_point now);
  // Nothing has come back for the silence time.
  bool silent(Clock::time_point now) const;
  // The next moment one of the above changes: the next question or the silence limit.
  Clock::time_point next() const;
  // The next question alone, for a link already known to be lost or not yet up.
  Clock::time_point nextpoll() const { return nextpoll_; }
  // The question went out now, asked by the backend's own schedule.
  void asked(Clock::time_point now) { nextpoll_ = now + timing_.poll; }
  // When silence from now on would mean the station is lost.
  Clock::time_point silentat() const { return heard_ + timing_.silence; }

  // The link was lost or could not be opened: the next attempt is not before retry().
  void dropped(Clock::time_point now) { retry_ = now + timing_.reconnect; }
  Clock::time_point retry() const { return retry_; }

  const Timing& timing() const { return timing_; }

 private:
  Timing timing_;
  Clock::time_point heard_{}, nextpoll_{}, retry_{};
};

}  // namespace station
