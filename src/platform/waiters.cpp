#include "platform/waiters.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

namespace platform {

namespace {

std::vector<Waiter*>& waiters() {
  static std::vector<Waiter*> all;
  return all;
}

// The event that wake() signals; made before any thread or signal handler can use it.
int wakeevent() {
  static const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  return fd;
}
[[maybe_unused]] const int madeatstart = wakeevent();

}  // namespace

void addwaiter(Waiter* waiter) { waiters().push_back(waiter); }

void removewaiter(Waiter* waiter) { std::erase(waiters(), waiter); }

void servewaiters() {
  // A copy: serving may add or remove a waiter.
  const std::vector<Waiter*> now = waiters();
  for (Waiter* waiter : now) waiter->serve();
}

std::vector<pollfd> waiterfds() {
  std::vector<pollfd> fds;
  for (Waiter* waiter : waiters()) waiter->fds(fds);
  return fds;
}

bool waitfor(std::vector<pollfd> first, int timeoutms) {
  const size_t mine = first.size();
  std::vector<pollfd> fds = std::move(first);
  fds.push_back({wakeevent(), POLLIN, 0});
  const std::vector<pollfd> theirs = waiterfds();
  fds.insert(fds.end(), theirs.begin(), theirs.end());
  if (poll(fds.data(), fds.size(), timeoutms) <= 0) return false;
  if (fds[mine].revents) {
    uint64_t count;
    [[maybe_unused]] const ssize_t n = read(wakeevent(), &count, sizeof count);
  }
  if (std::any_of(fds.begin() + long(mine), fds.end(), [](const pollfd& p) { return p.revents; })) {
    servewaiters();
  }
  return std::any_of(fds.begin(), fds.begin() + long(mine),
                     [](const pollfd& p) { return p.revents; });
}

// Async-signal-safe: one write to the event.
void wake() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = write(wakeevent(), &one, sizeof one);
}

}  // namespace platform
