#pragma once
// A DCC-EX command station as the driver backend, over a serial line or TCP.
//
// A reader thread owns the connection: it connects, asks "<s>" (again every reconnect
// interval until "<iDCC-EX" comes: opening the USB port of an Uno or Mega resets it,
// and a station with a network sets that up before it answers), reads the station's
// replies and matches them to what the console waits for, and polls the track
// currents ("<JI>", 4.2 and later) so that a short is noticed on every link. When the
// link breaks it reconnects every reconnect interval. A banner that arrives unasked
// is a station that has started afresh: as after a lost link, the console gets an
// emergency, and once the operator has ended it (the next "operate" after the
// emergency was taken), the locomotives, their functions and the power go out again.
//
// Results: AX = 0 for a call sent, FFFFh for one that the station cannot take, that
// it refused (no room for another locomotive) or that could not be sent. Programming
// calls wait for the station's answer: verifies 1 on a match, 0 on none (no decoder
// acknowledged), FFFFh when the programming track failed; scans the value or FFFFh.
// C9h answers AX = 0 once per emergency: a short (a diagnostic or "<JI>"), the main
// track going off without the console asking, the connection lost, a restart.
// Switching the track off ends an emergency not yet taken. CAh and CBh are the game
// port's.
//
// Commands go out paced, so that a board that takes one command per pass of its loop
// from a 64-byte buffer loses none: a "<t>" waits for its "<l>" echo, any other
// command for a few milliseconds.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "driver/cvmemo.h"
#include "driver/dccex/link.h"
#include "driver/dccex/power.h"
#include "driver/dccex/protocol.h"
#include "driver/gameport.h"
#include "driver/int70.h"
#include "driver/linkwatch.h"

namespace dccex {

struct Timing {
  std::chrono::milliseconds boot{60000};         // start: how long a station may take to boot
  std::chrono::milliseconds connect{3000};       // one TCP connection attempt
  std::chrono::milliseconds programming{10000};  // the answer to a programming command
  std::chrono::milliseconds reconnect{1000};     // between attempts, and between "<s>"
  std::chrono::milliseconds settle{2000};        // answers to our "<s>" and power commands
  std::chrono::milliseconds drain{200};          // after a banner, for the answers to come
  std::chrono::milliseconds currents{250};       // between "<JI>" polls
  std::chrono::milliseconds pace{5};             // after a command that has no echo
  std::chrono::milliseconds echo{100};           // at most, for the "<l>" echo of a "<t>"
  std::chrono::milliseconds memo{2000};          // a CV value reported answers verifies
};

// The start-up error: "no DCC-EX station answered on ...", with the reason the link
// could not be opened, when it could not.
std::string noanswer(const Target& target, const std::string& failure);
// What start waits for, for the progress line.
std::string waitingfor(const Target& target, std::chrono::seconds limit);

class Station : public Int70 {
 public:
  Station(Target target, GamePort& ports, Timing timing = {});
  ~Station() override;
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  // Connects and waits up to the boot time for the station to answer "<s>", calling
  // waiting with the seconds waited so far once a second. False when none answered;
  // the backend then stays idle.
  bool start(const std::function<void(int seconds)>& waiting = {});

  void call(Regs& r) override;

  // Runs at the start of every reading of the game port (once in every operate pass).
  std::function<void()> onpoll;
  // A message for the operator ("station refused locomotive 51"), handed over on the
  // console's thread at the end of a driver call.
  std::function<void(const std::string&)> onnotice;
  // Whether a locomotive runs at 14 speed steps (its speed codes carry the light).
  void fourteensteps(std::function<bool(int address)> fourteen);

  // The station answered "<s>" on the current connection.
  bool connected() const;
  // Why the last attempt could not open the link ("/dev/ttyACM0: Permission denied"),
  // or nothing when it opened.
  std::string failure() const;

 private:
  enum class State { down, handshaking, up };
  // What to send again: nothing; the station lost what it knew and the console has
  // still to end the emergency (waiting); the layout at the next call once up (due).
  enum class Replay { none, waiting, due };
  enum class Sent { ok, refused, failed };
  struct Waiting {
    char reply;
    int cv;
    std::optional<long> answer;
    bool answered = false;
  };
  struct Echo {
    int cab;
    bool arrived = false;
    bool refused = false;
  };

  // The reader thread (station.cpp).
  void stop();
  void wake();
  void run();
  void session();
  bool ask(std::chrono::steady_clock::time_point& next);
  bool askcurrents();
  bool write(const std::string& line);
  void receive(const std::string& command);
  void banner(const std::string& command);
  void goup();
  void restarted();
  void answer(const Reply& r);
  void queuetrace(const std::string& text);
  void notice(const std::string& text);

  // The console's calls (calls.cpp).
  void flushtrace();
  void flushnotices();
  Sent send(const std::string& line, int cab);
  bool sendall(const std::vector<std::string>& lines);
  void replayifdue(bool operate);
  uint16_t command(const Regs& r);
  uint16_t power(const std::vector<std::string>& lines);
  uint16_t program(const Regs& r);
  std::optional<long> ask(const station::CvCall& c);
  bool takeemergency();

  const Target target_;
  GamePort& ports_;
  const Timing timing_;
  Layout layout_;  // the console thread's only
  int page_ = 1;   // the page register as the console last wrote it

  mutable std::mutex m_;  // everything below up to wm_
  std::condition_variable changed_;
  State state_ = State::down;
  bool stop_ = false;
  bool broken_ = false;  // a write failed: the reader ends the session
  Replay replay_ = Replay::none;
  bool emergency_ = false;
  bool askedmain_ = false;
  bool overloaded_ = false;  // the last "<jI>" had a track in overload
  bool told28_ = false;
  bool everup_ = false;  // the station has answered on an earlier connection
  std::string failure_;  // why the last attempt could not open the link
  Release release_;
  PowerWatch power_;
  std::chrono::steady_clock::time_point lastask_;  // our last "<s>"
  std::optional<std::chrono::steady_clock::time_point>
      answered_;  // the last banner while handshaking
  std::optional<Waiting> waiting_;
  std::optional<Echo> echo_;
  station::CvMemo memo_;
  station::LinkWatch watch_;  // the "<JI>" poll, the reconnect interval
  std::deque<std::string> trace_;
  std::deque<std::string> notices_;

  std::mutex wm_;  // the link's descriptor while writing; never held while taking m_
  Link link_;

  int wakeread_ = -1, wakewrite_ = -1;
  std::thread reader_;
};

}  // namespace dccex
