#include "platform/waiters.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <utility>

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

std::atomic<uint64_t> woken{0};

bool deferring = false;  // the next servewaiters() may pass the waiters over
int deferred = 0;        // servewaiters() passed over since the waiters were last served

// The waiters of one wait and where the descriptors of each end in its poll set: one poll
// tells every waiter what it would otherwise poll for itself.
struct PollSet {
  std::vector<Waiter*> waiters;  // a copy: serving may add or remove a waiter
  std::vector<size_t> ends;
  void collect(std::vector<pollfd>& fds) {
    waiters = platform::waiters();
    for (Waiter* waiter : waiters) {
      waiter->fds(fds);
      ends.push_back(fds.size());
    }
  }
  // The wait cut short to the first waiter's due time.
  int timeout(int timeoutms) const {
    for (Waiter* waiter : waiters)
      if (const int64_t due = waiter->due(); due >= 0 && (timeoutms < 0 || due < timeoutms))
        timeoutms = int(due);
    return timeoutms;
  }
  bool anydue() const {
    return std::any_of(waiters.begin(), waiters.end(), [](Waiter* w) { return w->due() == 0; });
  }
  // Whether any of them wants the loop's pass now.
  bool serve(const std::vector<pollfd>& fds, size_t start) const {
    bool forloop = false;
    for (size_t i = 0; i < waiters.size(); ++i) {
      const size_t from = i ? ends[i - 1] : start;
      forloop |= waiters[i]->serveready(fds.data() + from, ends[i] - from);
    }
    return forloop;
  }
};

}  // namespace

// A waiter that does not look at its descriptors itself is simply served.
bool Waiter::serveready(const pollfd*, size_t) {
  serve();
  return true;
}

void addwaiter(Waiter* waiter) { waiters().push_back(waiter); }

void removewaiter(Waiter* waiter) { std::erase(waiters(), waiter); }

void deferserve() { deferring = true; }

void servewaiters() {
  if (std::exchange(deferring, false) && deferred < MAXDEFERRED) {
    ++deferred;
    return;
  }
  deferred = 0;
  std::vector<pollfd> fds;
  PollSet set;
  set.collect(fds);
  if (!fds.empty()) poll(fds.data(), fds.size(), 0);  // revents stay 0 where it fails
  set.serve(fds, 0);
}

std::vector<pollfd> waiterfds() {
  std::vector<pollfd> fds;
  for (Waiter* waiter : waiters()) waiter->fds(fds);
  return fds;
}

bool waitfor(std::vector<pollfd> first, int timeoutms, bool* forloop) {
  const size_t mine = first.size();
  std::vector<pollfd> fds = std::move(first);
  fds.push_back({wakeevent(), POLLIN, 0});
  PollSet set;
  set.collect(fds);
  deferring = false;
  deferred = 0;
  bool wanted = true;
  if (poll(fds.data(), fds.size(), set.timeout(timeoutms)) <= 0) {
    if (set.anydue()) set.serve(fds, mine + 1);
    if (forloop) *forloop = wanted;
    return false;
  }
  if (fds[mine].revents) {
    uint64_t count;
    [[maybe_unused]] const ssize_t n = read(wakeevent(), &count, sizeof count);
  }
  if (std::any_of(fds.begin() + long(mine), fds.end(), [](const pollfd& p) { return p.revents; })) {
    ++woken;
    wanted = set.serve(fds, mine + 1) || fds[mine].revents;
  }
  if (forloop) *forloop = wanted;
  return std::any_of(fds.begin(), fds.begin() + long(mine),
                     [](const pollfd& p) { return p.revents; });
}

// Async-signal-safe: one write to the event.
void wake() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = write(wakeevent(), &one, sizeof one);
}

uint64_t wakeups() { return woken.load(); }

}  // namespace platform
