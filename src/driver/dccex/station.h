#pragma once
// A DCC-EX command station as the driver backend, over a serial line or TCP.
//
// A reader thread owns the connection: it connects, asks "<s>" (again every reconnect
// interval until "<iDCC-EX" comes), reads the station's replies and matches them to
// what the console waits for; everything else the station broadcasts is dropped. When
// the link breaks it reconnects every reconnect interval; once the station answers
// again, the next driver call first sends the console's locomotives and power again.
//
// Results: AX = 0 for a call sent, FFFFh for one that the station cannot take or that
// could not be sent (no connection). Programming calls wait for the station's answer:
// verifies 1 on a match, 0 on none, FFFFh on failure; scans the value or FFFFh. C9h
// answers AX = 0 once per emergency: an overload diagnostic, the main track going off
// without the console asking, the connection lost. Switching the track off ends an
// emergency not yet taken. CAh and CBh are the game port's.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "driver/dccex/link.h"
#include "driver/dccex/protocol.h"
#include "driver/gameport.h"
#include "driver/int70.h"

namespace dccex {

struct Timing {
  std::chrono::milliseconds handshake{5000};     // start: the first "<iDCC-EX" line
  std::chrono::milliseconds programming{10000};  // the answer to a programming command
  std::chrono::milliseconds reconnect{1000};     // between attempts, and between "<s>"
  std::chrono::milliseconds settle{2000};        // a power report of our own is awaited
};

// The start-up error: "no DCC-EX station answered on ...".
std::string noanswer(const Target& target);

class Station : public Int70 {
 public:
  Station(Target target, GamePort& ports, Timing timing = {});
  ~Station() override;
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  // Connects and waits up to the handshake time for the station to answer "<s>".
  // False when none answered; the backend then stays idle.
  bool start();

  void call(Regs& r) override;

  // Runs at the start of every reading of the game port (once in every operate pass).
  std::function<void()> onpoll;

  // The station answered "<s>" on the current connection.
  bool connected() const;

 private:
  enum class State { down, handshaking, up };
  struct Waiting {
    char reply;
    int cv;
    std::optional<long> answer;
    bool answered = false;
  };

  void stop();
  void wake();
  void run();
  void session();
  bool ask(std::chrono::steady_clock::time_point& next);
  void receive(const std::string& command);
  void answer(const Reply& r);
  void powerreport(bool mainon);
  void queuetrace(const std::string& text);
  void flushtrace();
  bool send(const std::string& line);
  bool sendall(const std::vector<std::string>& lines);
  void notepower(int count);
  void replayifdue();
  uint16_t command(const Regs& r);
  uint16_t program(const Regs& r);
  bool takeemergency();

  const Target target_;
  GamePort& ports_;
  const Timing timing_;
  Layout layout_;  // the console thread's only

  mutable std::mutex m_;  // everything below up to wm_
  std::condition_variable changed_;
  State state_ = State::down;
  bool stop_ = false;
  bool broken_ = false;  // a write failed: the reader ends the session
  bool everup_ = false;
  bool replay_ = false;  // up again after a loss: resend the layout
  bool emergency_ = false;
  bool askedmain_ = false;
  int pending_ = 0;  // power reports to come for our own commands
  std::chrono::steady_clock::time_point pendingsince_;
  PowerReports power_;
  std::optional<Waiting> waiting_;
  std::deque<std::string> trace_;

  std::mutex wm_;  // the link's descriptor while writing; never take m_ inside
  Link link_;

  int wakeread_ = -1, wakewrite_ = -1;
  std::thread reader_;
};

}  // namespace dccex
