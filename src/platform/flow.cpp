/*
 * Two running counts under one mutex link program and line: a take raises emptied to filled, so
 * one take answers every fill before it, and wakes the waiting line.
 */
#include "platform/flow.h"

#include <condition_variable>
#include <mutex>

namespace platform {

namespace {

std::mutex lock;
std::condition_variable took;
uint64_t filled = 0;   // fills so far
uint64_t emptied = 0;  // the fills that a take followed

}  // namespace

void bufferfull() {
  std::lock_guard guard(lock);
  ++filled;
}

void buffertaken() {
  {
    std::lock_guard guard(lock);
    if (emptied == filled) return;
    emptied = filled;
  }
  took.notify_all();
}

uint64_t fills() {
  std::lock_guard guard(lock);
  return filled;
}

bool waittaken(uint64_t fill, std::chrono::milliseconds timeout) {
  std::unique_lock guard(lock);
  // Fill 0 passes at once, as emptied starts at 0.
  return took.wait_for(guard, timeout, [fill] { return emptied >= fill; });
}

}  // namespace platform
