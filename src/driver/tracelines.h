#pragma once
// The protocol lines of a station backend's thread, each kept with the time it was
// sent or received until the console's thread, which alone writes the trace, writes
// them there (with --trace-all).
//
// The backend's thread has no console clock of its own: a line is stamped with the
// console's time as the last flush read it, and the moments since.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

namespace station {

class TraceLines {
 public:
  explicit TraceLines(size_t keep = 1024) : keep_(keep) {}
  // From any thread; the oldest lines go once more than keep wait.
  void add(std::string text);
  // On the console's thread, at the start and the end of every driver call.
  void flush();

 private:
  using Clock = std::chrono::steady_clock;
  struct Line {
    std::string text;
    int64_t at;  // on the console's clock
  };
  size_t keep_;
  std::mutex m_;
  std::deque<Line> lines_;
  int64_t consolems_ = 0;
  Clock::time_point consoleat_ = Clock::now();
};

}  // namespace station
