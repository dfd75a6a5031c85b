/*
 * Runs the link thread's life cycle and the console's side of a driver call. start launches run()
 * and sleeps on changed_ until the station is up, the link is hopeless or the boot time is over;
 * stop sets stop_ under m_ and joins. News gathers in notices_ under m_ and is handed out by
 * dispatch.
 */
#include "driver/backend.h"

#include <fcntl.h>
#include <unistd.h>

#include "driver/gameport.h"
#include "driver/programming.h"
#include "driver/startwait.h"
#include "driver/tracelines.h"

namespace station {

Backend::Backend(std::chrono::milliseconds boot) : boot_(boot) {
  int fds[2];
  // Non-blocking ends keep wake from hanging on a full pipe.
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    wakeread_ = fds[0];
    wakewrite_ = fds[1];
  }
}

// The thread must be joined by now: destroying a joinable std::thread ends the program.
Backend::~Backend() {
  if (wakeread_ >= 0) close(wakeread_);
  if (wakewrite_ >= 0) close(wakewrite_);
}

bool Backend::start(const std::function<void(int)>& waiting) {
  if (wakeread_ < 0 || reader_.joinable()) return false;
  reader_ = std::thread(&Backend::run, this);
  std::unique_lock lock(m_);
  const auto settled = [&] { return isup() || hopeless_; };
  if (waitforstart(lock, changed_, boot_, settled, waiting) && isup()) return true;
  // stop takes m_ itself and joins a thread that may need it, so the lock has to go first.
  lock.unlock();
  stop();
  return false;
}

void Backend::stop() {
  {
    std::lock_guard lock(m_);
    stop_ = true;
  }
  changed_.notify_all();
  wake();
  if (reader_.joinable()) reader_.join();
}

void Backend::wake() {
  const char byte = 1;
  if (::write(wakewrite_, &byte, 1) < 0) {
    // The pipe is full: a wake-up is already waiting.
  }
}

bool Backend::connected() const {
  std::lock_guard lock(m_);
  return isup();
}

std::string Backend::failure() const {
  std::lock_guard lock(m_);
  return failure_;
}

void Backend::notice(const std::string& text) {
  // Once the queue is full, the newest messages are dropped and the oldest stay.
  if (notices_.size() < maxnotices) notices_.push_back(text);
}

void Backend::flushnotices() {
  std::deque<std::string> texts;
  {
    std::lock_guard lock(m_);
    // Swapped out so that onnotice runs without m_ held.
    texts.swap(notices_);
  }
  if (onnotice)
    for (const std::string& text : texts) onnotice(text);
}

void Backend::dispatch(Regs& r, GamePort& ports, TraceLines& trace) {
  const uint8_t ah = r.ah();
  if (ah == 0xC9) {
    // AX is 0 when an emergency was raised, 1 otherwise.
    r.ax = takeemergency() ? 0 : 1;
  } else if (isprogramming(ah)) {
    r.ax = program(r);
  } else if (!ports.answer(r)) {
    r.ax = command(r);
  }
  trace.flush();
  if (ah != 0xCA && ah != 0xCB) flushnotices();
}

bool Backend::takeemergency() {
  std::lock_guard lock(m_);
  const bool raised = emergency_;
  emergency_ = false;
  return raised;
}

}  // namespace station
