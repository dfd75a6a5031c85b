#pragma once
// Work that the platform does for the program while the system waits for a key or for
// time to pass (a network server's clients, say). The terminal's waits also wake for a
// waiter's descriptors, and every wait of the system (kbhit, getch, delay) serves the
// waiters, so they never stall behind a dialog, the emergency hold or a long delay.
#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

class Waiter {
 public:
  virtual ~Waiter() = default;
  // Appends the descriptors worth waking for, each with the events it waits on.
  virtual void fds(std::vector<pollfd>& into) = 0;
  // Does what is due now; never blocks.
  virtual void serve() = 0;
  // The same, told what the wait just saw of the descriptors that fds() gave (n of them,
  // in that order, with their revents), so that a waiter need not look at them again.
  // False when what it did needs no pass of the loop until the screen is next shown
  // (it reached the track and the clients itself, and changed only what the screen
  // shows).
  virtual bool serveready(const pollfd* mine, size_t n);
  // Milliseconds until something of its own falls due by time (a deadline, a timer), 0
  // when it is due now, -1 for nothing: every wait ends by then and serves the waiters,
  // though no descriptor is ready.
  virtual int64_t due() { return -1; }
};

void addwaiter(Waiter* waiter);
void removewaiter(Waiter* waiter);
// Serves every waiter once, after one look at all their descriptors.
void servewaiters();
// The pass that follows comes at once, a moment after the waiters were served: its
// servewaiters() may pass them over, MAXDEFERRED times in a row at most, so that a
// burst of such passes (a bus packet behind each) looks at every socket once, not once
// a pass. Every wait that looks at them counts as served.
constexpr int MAXDEFERRED = 4;
void deferserve();
// The descriptors of every waiter.
std::vector<pollfd> waiterfds();

// Waits up to timeoutms for the first fds (none when first is empty), a waiter's
// descriptor, a waiter's due time or a wake(); serves the waiters when one of theirs is
// ready or due. True when one
// of first is ready. With forloop, it is told whether the wait ended for something the
// loop's pass is wanted for now: a timeout, a wake(), or a waiter whose serve asks it.
bool waitfor(std::vector<pollfd> first, int timeoutms, bool* forloop = nullptr);

// Ends the wait in progress, or the next one, at once: for the platform's threads that
// receive data (the COM1 tty, a station's replies) and for signal handlers.
void wake();
// Counts the waits that a waiter's descriptor or a wake() ended: the wake-ups that
// arriving traffic costs the console, which traffic that changes nothing keeps low.
uint64_t wakeups();

}  // namespace platform
