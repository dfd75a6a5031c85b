#pragma once
// The wait at start for a station that may take a while to boot (opening the USB port
// of an Uno or Mega resets it; a station with a network sets that up first).
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

namespace station {

// Waits on changed, with lock held, up to limit for ready, calling waiting (without
// the lock) with the whole seconds waited so far once a second. True once ready.
bool waitforstart(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                  std::chrono::milliseconds limit, const std::function<bool()>& ready,
                  const std::function<void(int seconds)>& waiting);

// The progress line: "waiting up to N s for the FAMILY station on TARGET to " and what.
std::string waitingfor(const std::string& family, const std::string& target,
                       std::chrono::seconds limit, const std::string& what);
// The start-up error: "no FAMILY station answered on TARGET", with the reason the link
// could not be opened, when it could not.
std::string noanswer(const std::string& family, const std::string& target,
                     const std::string& failure);

}  // namespace station
