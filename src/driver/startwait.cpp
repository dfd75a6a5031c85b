/*
 * Waits in slices of up to a second for a station to become ready, and words the progress and
 * failure messages.
 */
#include "driver/startwait.h"

#include <algorithm>

namespace station {

bool waitforstart(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                  std::chrono::milliseconds limit, const std::function<bool()>& ready,
                  const std::function<void(int)>& waiting) {
  using Clock = std::chrono::steady_clock;
  const auto begun = Clock::now();
  const auto deadline = begun + limit;
  for (int seconds = 1;; ++seconds) {
    // Ticks count from begun, so time spent in waiting() adds no drift: a limit of 2500 ms gives
    // ticks at 1, 2 and 2.5 s.
    const auto tick = std::min(deadline, begun + std::chrono::seconds(seconds));
    if (changed.wait_until(lock, tick, ready)) return true;
    if (tick == deadline) return false;
    if (waiting) {
      // ready's state can change while the lock is free; the next wait_until tests ready before it
      // sleeps, so no change is missed.
      lock.unlock();
      waiting(seconds);
      lock.lock();
    }
  }
}

std::string waitingfor(const std::string& family, const std::string& target,
                       std::chrono::seconds limit, const std::string& what) {
  return "waiting up to " + std::to_string(limit.count()) + " s for the " + family +
         " station on " + target + " to " + what;
}

std::string noanswer(const std::string& family, const std::string& target,
                     const std::string& failure) {
  const std::string text = "no " + family + " station answered on " + target;
  return failure.empty() ? text : text + " (" + failure + ")";
}

}  // namespace station
