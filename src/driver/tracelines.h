#pragma once
// The protocol lines of a station backend's thread, each kept with the time it was
// sent or received until the console's thread, which alone writes the trace, writes
// them there (with --trace-all).
#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

namespace station {

class TraceLines {
 public:
  explicit TraceLines(size_t keep = 1024) : keep_(keep) {}
  // From any thread; the oldest lines go once more than keep wait.
  void add(std::string text);
  // On the console's thread.
  void flush();

 private:
  struct Line {
    std::string text;
    std::chrono::steady_clock::time_point at;
  };
  size_t keep_;
  std::mutex m_;
  std::deque<Line> lines_;
};

}  // namespace station
