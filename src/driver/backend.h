#pragma once
// What a station backend with a link of its own is made of around its protocol: the
// thread that owns the link, a pipe that wakes that thread from its wait, the start
// that waits for the station to answer, the stop, and the hooks to the console.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "driver/int70.h"

class GamePort;

namespace station {

class TraceLines;

class Backend : public Int70 {
 public:
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  // Starts the link thread and waits up to the boot time for the station to answer,
  // calling waiting with the seconds waited so far once a second. False when none
  // answered; the backend then stays idle.
  bool start(const std::function<void(int seconds)>& waiting = {});

  // Runs at the start of every reading of the game port (once in every operate pass).
  std::function<void()> onpoll;
  // A message for the operator ("station refused locomotive 51"), handed over on the
  // console's thread at the end of a driver call.
  std::function<void(const std::string&)> onnotice;
  // Whether a locomotive runs at 14 speed steps (its speed codes carry the light).
  virtual void fourteensteps(std::function<bool(int address)> fourteen) = 0;
  // What another throttle of the station (a handheld, its own WiThrottle server, a web
  // throttle, another client) made of a locomotive that the console drives: its speed
  // code (as the console's own, at its speed steps; 2 for an emergency stop), its
  // direction (true forward) and F0-F4 (bit 4 the light, bits 0-3 F1-F4), handed over
  // on the console's thread at the end of a driver call.
  std::function<void(int address, int code, bool forward, int functions)> onloco;

  // The station answers.
  bool connected() const;
  // Why the link could not be opened ("/dev/ttyACM0: Permission denied"), or nothing.
  std::string failure() const;

 protected:
  explicit Backend(std::chrono::milliseconds boot);
  // The backend's own destructor stops the link thread first: the thread reads
  // what is gone by the time this one runs.
  ~Backend() override;

  // The link thread's body, until stop_.
  virtual void run() = 0;
  // The station answers (under m_).
  virtual bool isup() const = 0;

  // Ends the link thread and waits for it.
  void stop();
  // Interrupts the link thread's wait (it polls wakeread_ beside its link).
  void wake();
  // Keeps a message for the console's next call (under m_); a few at most.
  void notice(const std::string& text);
  // Hands the kept messages to onnotice, on the console's thread.
  void flushnotices();
  // Whether an emergency was raised since the console last asked (its C9h), clearing it.
  bool takeemergency();
  // The end of every family's call: C9h takes the emergency, the programming calls go
  // to program(), the game port answers its own, the rest is the family's command();
  // then the protocol lines are traced and, but while the game port is polled (other
  // screens are drawn meanwhile), the console is told the news.
  void dispatch(Regs& r, GamePort& ports, TraceLines& trace);
  virtual uint16_t program(const Regs& r) = 0;
  virtual uint16_t command(const Regs& r) = 0;

  mutable std::mutex m_;  // what the two threads share, the backend's own too
  std::condition_variable changed_;
  bool stop_ = false;
  std::string failure_;
  bool hopeless_ = false;   // the link cannot be opened at all: start waits no longer
  bool emergency_ = false;  // raised at the station, for the console's next C9h
  int wakeread_ = -1;

 private:
  static constexpr size_t maxnotices = 16;  // messages kept until the console's next call
  std::deque<std::string> notices_;
  const std::chrono::milliseconds boot_;
  int wakewrite_ = -1;
  std::thread reader_;
};

}  // namespace station
