/*
 * Queues protocol lines under a lock until flush() writes them, whose clock reading also becomes
 * the base for the times add() gives.
 */
#include "driver/tracelines.h"

#include "driver/trace.h"
#include "platform/conio.h"

namespace station {

void TraceLines::add(std::string text) {
  std::lock_guard lock(m_);
  if (lines_.size() == keep_) lines_.pop_front();
  const auto since =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - consoleat_);
  lines_.push_back({std::move(text), consolems_ + since.count()});
}

void TraceLines::flush() {
  std::deque<Line> lines;
  const int64_t now = msecs();
  {
    std::lock_guard lock(m_);
    // Swapping empties the queue even when the trace is off, and keeps file writing outside the
    // lock.
    lines.swap(lines_);
    consolems_ = now;
    consoleat_ = Clock::now();
  }
  if (!trace().active() || !trace().all()) return;
  for (const Line& line : lines) trace().line(line.text, line.at);
}

}  // namespace station
