#pragma once
// A Z21-protocol station as the driver backend, over UDP.
//
// One socket, connected to the station, so that only its datagrams are read. A reader
// thread owns the receiving side: it looks for the station (serial number, hardware and
// firmware, asked once a second until they come), sets the broadcast flags, and then
// asks the flags and the system state once a second. That question keeps the console
// among the station's clients (it forgets one after a minute of silence), tells a
// station that stopped answering (nothing for the silence time: an emergency) and one
// that restarted (its flags gone: set again, the locomotives subscribed again, and once
// the operator has ended the emergency, the layout sent again).
//
// Nothing the station is sent is acknowledged, and a datagram may be lost: a stop of
// every locomotive or of one, and a track switched off, are sent again until the
// station's broadcast (or its state) shows them. A turnout output stays on until it is told off:
// each activate is followed by its deactivate, one output at a time.
//
// Results: AX = 0 for a call sent, FFFFh for one the station cannot take. Programming
// calls wait for the station's answer: verifies 1 on a match, 0 on none (no decoder
// acknowledged), FFFFh when the programming track failed (a short, a command the
// firmware does not know, no answer); scans the value or FFFFh. C9h answers AX = 0
// once per emergency: a short, the track switched off or an emergency stop made at the
// station or by a handheld, the station lost or restarted. CAh and CBh are the game
// port's.
#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "driver/backend.h"
#include "driver/cvmemo.h"
#include "driver/gameport.h"
#include "driver/linkwatch.h"
#include "driver/programming.h"
#include "driver/tracelines.h"
#include "driver/z21/layout.h"
#include "driver/z21/protocol.h"

namespace z21 {

struct Timing {
  std::chrono::milliseconds boot{60000};         // start: how long to look for the station
  std::chrono::milliseconds poll{1000};          // between questions, also the keep-alive
  std::chrono::milliseconds silence{2000};       // nothing heard this long: lost
  std::chrono::milliseconds programming{30000};  // a byte-wise read may take this long
  std::chrono::milliseconds repeat{250};         // a stop or track off not yet confirmed
  std::chrono::milliseconds settle{2000};        // the station's state may lag our command
  std::chrono::milliseconds turnouton{100};      // an accessory output is on this long
  std::chrono::milliseconds turnoutgap{50};      // between its deactivate and the next
  std::chrono::milliseconds drain{200};          // at start, for the last identification
  std::chrono::milliseconds memo{2000};          // a CV value reported answers verifies
};

// The start-up error: "no Z21 station answered on HOST:PORT", with the reason the
// socket could not be opened, when it could not.
std::string noanswer(const Target& target, const std::string& failure);
// What start waits for, for the progress line.
std::string waitingfor(const Target& target, std::chrono::seconds limit);

// Started, it looks for the station up to the boot time; failure is why the socket
// could not be opened.
class Station : public station::Backend {
 public:
  Station(Target target, GamePort& ports, Timing timing = {});
  // Logs off, from the same socket the station knows the console by.
  ~Station() override;

  void call(Regs& r) override;
  void fourteensteps(std::function<bool(int address)> fourteen) override;

  Firmware firmware() const;

 private:
  enum class State { looking, up, lost };
  enum class Replay { none, waiting, due };
  enum class Power { none, off, on };
  struct Turnout {
    uint16_t fadr;
    bool output2;
    bool activate;
  };
  struct Waiting {
    bool reg;  // a register command: its result's CV field means nothing
    int cvadr;
    std::optional<long> answer;
    bool answered = false;
  };

  // The reader thread (station.cpp).
  bool open(std::string& why);
  void run() override;
  bool isup() const override;
  std::chrono::steady_clock::time_point due(std::chrono::steady_clock::time_point now);
  std::vector<Bytes> question(std::chrono::steady_clock::time_point now);
  void repeats(std::chrono::steady_clock::time_point now, std::vector<Bytes>& out);
  void turnouts(std::chrono::steady_clock::time_point now, std::vector<Bytes>& out);
  void receive();
  void handle(const Event& e, std::chrono::steady_clock::time_point now);
  void reported(const LocoInfo& l);
  void identified(const Event& e);
  void goup();
  void flags(uint32_t flags);
  void central(uint8_t state, std::chrono::steady_clock::time_point now);
  void systemstate(const SystemState& s, std::chrono::steady_clock::time_point now);
  void shortcircuit();
  void elsewhere(const char* what);
  void lost();
  void answer(const Event& e);
  void transmit(const std::vector<Bytes>& records);  // under m_

  // The console's calls (calls.cpp).
  void send(const std::vector<Bytes>& records);
  void replayifdue(bool operate);
  uint16_t command(const Regs& r);
  uint16_t mode(uint8_t mode);
  uint16_t accessory(const Regs& r);
  void watchstop(int address, const std::vector<Bytes>& records);
  uint16_t program(const Regs& r);
  uint16_t programregister(const Regs& r);
  std::optional<long> ask(const Bytes& record, bool reg, int cvadr);
  std::optional<long> askdirect(const station::CvCall& c);
  void sayonce(bool& said, const std::string& text);
  void followreports();
  bool takeemergency();

  const Target target_;
  GamePort& ports_;
  const Timing timing_;
  Layout layout_;  // the console thread's only
  int page_ = 1;   // the page register as the console last wrote it
  bool toldpaged_ = false, toldregister_ = false;
  // When the console last drove each locomotive, and whether the operator has been
  // told that another throttle drives it since.
  std::array<std::chrono::steady_clock::time_point, Layout::locos> drivenat_{};
  std::array<bool, Layout::locos> toldtaken_{};

  // Everything below under m_.
  int fd_ = -1;
  State state_ = State::looking;
  std::optional<uint32_t> serial_;
  std::optional<Firmware> firmware_;
  std::optional<std::chrono::steady_clock::time_point> identified_;
  bool flagsset_ = false;  // the station has confirmed our broadcast flags
  bool toldlock_ = false;
  bool resubscribe_ = false;
  Replay replay_ = Replay::none;
  bool emergency_ = false;
  uint8_t mode_ = 0;  // the console's last 00h
  Power power_ = Power::none;
  bool powerconfirmed_ = true;
  bool stopping_ = false;  // our stop, sent until the station shows it
  bool ourstop_ = false;   // every locomotive stopped because we asked, until on
  struct Stop {
    Bytes record;
    int left;  // times it is sent again at most
  };
  std::map<int, Stop> locostops_;  // drive records that stop a locomotive, until shown
  // Per locomotive, the running speeds sent whose report has not come: reports come in
  // the order the station made them, so a report of a stop that comes before these is
  // of an older state (still on its way, or unread while the machine is busy).
  std::array<int, Layout::locos> unreported_{};
  std::chrono::steady_clock::time_point powersent_{}, repeatdue_{};
  bool shorted_ = false;
  bool rcn213_ = false;
  std::optional<SystemState> toldstate_;
  std::deque<Turnout> turnouts_;
  std::optional<Turnout> active_;
  std::chrono::steady_clock::time_point turnoutdue_{};
  std::optional<Waiting> waiting_;
  station::CvMemo memo_;
  station::LinkWatch watch_;
  struct Report {
    LocoInfo info;
    std::chrono::steady_clock::time_point at;
  };
  std::deque<Report> reports_;  // the station's locomotive records, for the console thread

  station::TraceLines trace_;
};

}  // namespace z21
