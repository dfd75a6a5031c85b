#pragma once
// The wait at start for a station that may take a while to boot (opening the USB port
// of an Uno or Mega resets it; a station with a network sets that up first).
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace station {

// Waits on changed, with lock held, up to limit for ready, calling waiting (without
// the lock) with the whole seconds waited so far once a second. True once ready.
bool waitforstart(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                  std::chrono::milliseconds limit, const std::function<bool()>& ready,
                  const std::function<void(int seconds)>& waiting);

}  // namespace station
