#include "driver/tracelines.h"

#include <algorithm>

#include "driver/trace.h"
#include "platform/conio.h"

namespace station {

void TraceLines::add(std::string text) {
  std::lock_guard lock(m_);
  if (lines_.size() == keep_) lines_.pop_front();
  lines_.push_back({std::move(text), std::chrono::steady_clock::now()});
}

void TraceLines::flush() {
  std::deque<Line> lines;
  {
    std::lock_guard lock(m_);
    lines.swap(lines_);
  }
  if (!trace().active() || !trace().all()) return;
  // The backend's thread has no console clock of its own: how long ago, on the console's.
  const int64_t now = msecs();
  const auto flushed = std::chrono::steady_clock::now();
  for (const Line& line : lines) {
    const auto ago = std::chrono::duration_cast<std::chrono::milliseconds>(flushed - line.at);
    trace().line(line.text, std::max<int64_t>(0, now - ago.count()));
  }
}

}  // namespace station
