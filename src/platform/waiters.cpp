#include "platform/waiters.h"

#include <algorithm>

namespace platform {

namespace {

std::vector<Waiter*>& waiters() {
  static std::vector<Waiter*> all;
  return all;
}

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
  const std::vector<pollfd> theirs = waiterfds();
  fds.insert(fds.end(), theirs.begin(), theirs.end());
  if (poll(fds.data(), fds.size(), timeoutms) <= 0) return false;
  if (std::any_of(fds.begin() + long(mine), fds.end(), [](const pollfd& p) { return p.revents; }))
    servewaiters();
  return std::any_of(fds.begin(), fds.begin() + long(mine),
                     [](const pollfd& p) { return p.revents; });
}

}  // namespace platform
