#pragma once
// A DCC-EX command station as the driver backend, over a serial line or TCP.
//
// A thread of its own owns the connection: it connects, asks "<s>" (again every
// reconnect interval until "<iDCC-EX" comes: opening the USB port of an Uno or Mega
// resets it, and a station with a network sets that up before it answers), writes
// what the console asks as fast as the station can take it (outbox.h), reads the
// station's replies, and keeps asking a cheap question ("<JI>", the track currents,
// four times a second from 4.2.20; "<#>" every second before). When nothing at all
// has come back for the silence time, or the link breaks, the station is lost: the
// console gets an emergency and a notice, and the thread reconnects every reconnect
// interval. The station stops nothing when a client drops, so on every reconnect it
// is first brought to the console's state: "<!>" while the emergency stands, then
// the track power the console asked for, and once the operator has ended the
// emergency (the next "operate"), the locomotives and their functions. A banner that
// arrives unasked is a station that has started afresh: it has forgotten everything
// and switched the tracks off; once the emergency is ended, everything goes out again.
//
// Nothing the console calls waits for the station, except the programming calls,
// which wait for its answer. Results: AX = 0 for a call taken, FFFFh for one that
// the station cannot take, a locomotive that does not fit into the station's table
// (it answers "<#>" with its size), or a call while the link is down. From 5.6 the
// station itself refuses a locomotive with "<X>"; the operator is told either way.
// Programming: verifies 1 on a match, 0 on none (no decoder acknowledged), FFFFh when
// the programming track failed; scans the value or FFFFh. C9h answers AX = 0 once per
// emergency: a short (a diagnostic or "<JI>"), the main track going off without the
// console asking, an emergency stop made elsewhere, the station lost, a restart.
// Switching the track off ends an emergency not yet taken. CAh and CBh are the game
// port's.
//
// Locomotives the console drives that another throttle of the station changes (its
// own WiThrottle server, a web throttle, a second client) are handed to onloco.
//
// The link may also be carried by its owner instead of the thread that start() runs
// (the thread's loop is made of the same steps). A clock given is the station's time
// then (a test's, which moves only when the test moves it); the thread, whose waits
// are the steady clock's, is started only without one.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "driver/backend.h"
#include "driver/cvmemo.h"
#include "driver/dccex/link.h"
#include "driver/dccex/outbox.h"
#include "driver/dccex/power.h"
#include "driver/dccex/protocol.h"
#include "driver/gameport.h"
#include "driver/linkwatch.h"
#include "driver/tracelines.h"
#include "platform/clock.h"

namespace dccex {

struct Timing {
  std::chrono::milliseconds boot{60000};         // start: how long a station may take to boot
  std::chrono::milliseconds connect{3000};       // one TCP connection attempt
  std::chrono::milliseconds programming{10000};  // the answer to a programming command
  std::chrono::milliseconds reconnect{1000};     // between attempts, and between "<s>"
  std::chrono::milliseconds settle{2000};        // answers to our "<s>" and power commands
  std::chrono::milliseconds drain{200};          // after a banner, for the answers to come
  std::chrono::milliseconds currents{250};       // between "<JI>" polls
  std::chrono::milliseconds alive{1000};         // between "<#>" where there is no "<JI>"
  std::chrono::milliseconds aliveslack{250};     // "<#>" asked this early or late at most
  std::chrono::milliseconds silence{1500};       // nothing heard this long: lost
  std::chrono::milliseconds stall{500};          // a question unanswered: hold what moves
  std::chrono::milliseconds gap{25};             // between writes to 4.0.x over the network
  std::chrono::milliseconds memo{2000};          // a CV value reported answers verifies
};

// The start-up error: "no DCC-EX station answered on ...", with the reason the link
// could not be opened, when it could not.
std::string noanswer(const Target& target, const std::string& failure);
// What start waits for, for the progress line.
std::string waitingfor(const Target& target, std::chrono::seconds limit);

// Started, it connects and waits up to the boot time for the station to answer "<s>";
// connected while the station has answered "<s>" on the current connection; failure
// is why the last attempt could not open the link.
class Station : public station::Backend {
 public:
  using Clock = std::chrono::steady_clock;
  Station(Target target, GamePort& ports, Timing timing = {}, platform::Clock* clock = nullptr);
  ~Station() override;

  void call(Regs& r) override;
  void fourteensteps(std::function<bool(int address)> fourteen) override;

  // The link carried by its owner, in place of start(): every byte the station sends
  // goes to write (false: the link broke); turn is called while the console waits for
  // the station's answer, with the time it still waits, to carry the link on and move
  // the clock. The owner then calls opened() once its link is open, in turns
  // writedue() and incoming() with what it read, and closed() when the link ended.
  void carry(std::function<bool(const std::string&)> write,
             std::function<void(std::chrono::milliseconds left)> turn);
  void opened();
  // Writes what is due now; timeout is how long nothing else falls due (-1: until
  // something comes or the console asks). False when the session is over: stopped,
  // the station silent for too long, or the write failed.
  bool writedue(int& timeout);
  void incoming(const char* data, size_t size);
  void closed();

 private:
  enum class State { down, handshaking, up };
  // What to send again: nothing; the station lost what it knew and the console has
  // still to end the emergency (waiting); the layout at the next call once up (due).
  enum class Replay { none, waiting, due };
  struct Waiting {
    char reply;
    int cv;
    std::optional<long> answer;
    bool answered = false;
  };
  // A locomotive as the station runs it: the speed byte of "<l>" (0 stop, 1 emergency
  // stop, 2-127 running, +128 forward) and F0-F4 (bit n Fn).
  struct Shown {
    int speedbyte = 128;
    int functions = 0;
    bool operator==(const Shown&) const = default;
  };
  struct Asked {
    Shown shown;
    Clock::time_point at;
  };
  struct Followed {
    int address;
    Shown shown;
  };

  // The link's thread (station.cpp).
  void run() override;
  bool isup() const override;
  Clock::time_point now() const;
  void handshake();
  void lost();
  void session();
  std::string due(Clock::time_point now, int& timeout);
  std::string take(Clock::time_point now);
  std::string traced(const std::string& line, Clock::time_point now);
  bool receive(const std::string& command);
  bool shorted(Current current, Clock::time_point now);
  bool joined();
  bool banner(const std::string& command);
  void goup();
  void offagain();
  void restarted();
  bool refused();
  void track(const std::string& line, Clock::time_point now);
  void remember(int cab, Shown shown, Clock::time_point now);
  bool follow(const Reply& r);
  bool answer(const Reply& r);

  // The console's calls (calls.cpp).
  bool queue(const std::string& line);
  bool sendall(const std::vector<std::string>& lines);
  std::optional<size_t> nofit(int cab) const;
  void replayifdue(bool operate);
  uint16_t command(const Regs& r) override;
  uint16_t power(const std::vector<std::string>& lines);
  uint16_t program(const Regs& r) override;
  std::optional<long> ask(const station::CvCall& c);
  void awaitanswer(std::unique_lock<std::mutex>& lock);
  void askalive();
  void takerefusals();
  void takefollowed();

  const Target target_;
  GamePort& ports_;
  const Timing timing_;
  platform::Clock* const clock_;
  std::function<void(std::chrono::milliseconds)> turn_;  // the owner's, when it carries the link
  Layout layout_;                                        // the console thread's only
  int page_ = 1;  // the page register as the console last wrote it

  // Everything below under m_.
  State state_ = State::down;
  Replay replay_ = Replay::none;
  bool lostlink_ = false;    // since the station was last up: it may run on meanwhile
  int askedmode_ = 0;        // the console's last 00h
  bool overloaded_ = false;  // the last "<jI>" had a track in overload
  std::optional<Clock::time_point> abovetrip_;  // since when "<jI>" shows a current above the trip
  bool unjoined_ = false;    // service mode: the main switched off again after it came on
  bool toldjoined_ = false;  // the operator knows the station powers both tracks together
  std::vector<long> trips_;  // the trip current of each track

  bool holdsoff_ = false;      // the console's last 00h switched the track off
  bool toldoffagain_ = false;  // the track switched off again, said since that 00h

  bool told28_ = false;
  bool everup_ = false;  // the station has answered on an earlier connection
  Release release_;
  PowerWatch power_;
  Outbox outbox_;
  std::set<int> held_;           // locomotives sent to the station since it started
  std::optional<size_t> table_;  // the locomotives it refreshes at most ("<# N>")
  Clock::time_point lastask_;    // our last "<s>"
  Clock::time_point nextask_;
  std::optional<Clock::time_point> answered_;  // the last banner while handshaking
  std::optional<Waiting> waiting_;
  station::CvMemo memo_;
  station::LinkWatch watch_;                // the question, the silence, the reconnect interval
  std::deque<int> refused_;                 // locomotives the station refused, for the console
  std::map<int, Shown> shown_;              // as our lines and the broadcasts left them
  std::map<int, std::deque<Asked>> asked_;  // what our recent lines asked: their echoes
  std::deque<Followed> followed_;           // changes made elsewhere, for the console

  station::TraceLines trace_;  // the protocol lines, each at the time it went or came
  // Held while writing to the link and while closing it: the console thread writes the
  // question that shows a 4.x station is alive, the link thread everything else.
  std::mutex writing_;
  Link link_;      // opened and read by the link thread only
  Framer framer_;  // the replies of the current connection, under m_
};

}  // namespace dccex
