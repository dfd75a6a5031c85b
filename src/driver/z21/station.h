#pragma once
// A Z21-protocol station as the driver backend, over UDP.
//
// One socket, connected to the station, so that only its datagrams are read. A reader
// thread owns the receiving side: it looks for the station (serial number, hardware and
// firmware, asked once a second until they come), sets the broadcast flags once, and
// then asks the flags and the system state every two seconds (questions.h). That
// question keeps the console among the station's clients (it forgets one after a
// minute of silence), tells a station that stopped answering (several questions in a
// row unanswered: an emergency) and one that restarted (its flags gone: set again, the
// locomotives subscribed again, and once the operator has ended the emergency, the
// layout sent again).
//
// Other clients and handhelds share the station. The console's emergency holds the
// track off (or every locomotive stopped) whoever switches it on meanwhile; at start
// the station is taken as it is, the track switched on only where it is simply off. A
// station where another client or a handheld has been seen at work is shared: there
// the quit stops and releases the console's own locomotives and logs off, the track as
// it was.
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
#include "driver/programming.h"
#include "driver/tracelines.h"
#include "driver/z21/layout.h"
#include "driver/z21/protocol.h"
#include "driver/z21/questions.h"

namespace z21 {

struct Timing {
  std::chrono::milliseconds boot{60000};         // start: how long to look for the station
  QuestionTiming questions{};                    // the question, also the keep-alive
  std::chrono::milliseconds retry{1000};         // a station not found or lost: asked again
  std::chrono::milliseconds programming{30000};  // a byte-wise read may take this long
  std::chrono::milliseconds repeat{250};         // a stop or track off not yet confirmed
  std::chrono::milliseconds settle{2000};        // the station's state may lag our command
  std::chrono::milliseconds turnouton{100};      // an accessory output is on this long
  std::chrono::milliseconds turnoutgap{50};      // between its deactivate and the next
  std::chrono::milliseconds drain{200};          // at start, for the last identification
  std::chrono::milliseconds memo{2000};          // a CV value reported answers verifies
  std::chrono::milliseconds greeting{500};       // at start, for the station's state
  std::chrono::milliseconds leave{1000};         // a shared station's track off held for a quit
  std::chrono::milliseconds gather{20};          // the emergency's stops packed together
  int flagtries = 5;                             // flags set again while the station says 0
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
    Bytes record;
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
  std::vector<Bytes> asking(std::chrono::steady_clock::time_point now);
  void repeats(std::chrono::steady_clock::time_point now, std::vector<Bytes>& out);
  void turnouts(std::chrono::steady_clock::time_point now, std::vector<Bytes>& out);
  void leave(std::chrono::steady_clock::time_point now);
  void receive();
  void handle(const Event& e, std::chrono::steady_clock::time_point now);
  void reported(const LocoInfo& l);
  void identified(const Event& e);
  void goup();
  void flags(uint32_t flags);
  void central(uint8_t state, std::chrono::steady_clock::time_point now);
  void systemstate(const SystemState& s, std::chrono::steady_clock::time_point now);
  void poweron(std::chrono::steady_clock::time_point now);
  void switchedon();
  void unknown(const Event& e);
  void shortcircuit();
  void elsewhere(const char* what);
  void lost();
  void answer(const Event& e);
  bool stale(std::chrono::steady_clock::time_point now);
  void transmit(const std::vector<Bytes>& records);  // under m_

  // The console's calls (calls.cpp).
  void send(const std::vector<Bytes>& records);
  void ride();
  void gather(const std::vector<Bytes>& records);  // under m_
  void flushgathered();                            // under m_
  uint16_t operate(std::unique_lock<std::mutex>& lock);
  void powered(Power power);  // under m_
  void replayifdue(bool operate);
  uint16_t command(const Regs& r) override;
  uint16_t mode(uint8_t mode);
  uint16_t accessory(const Regs& r);
  void watchstop(int address, const std::vector<Bytes>& records);
  uint16_t program(const Regs& r) override;
  uint16_t programregister(const Regs& r);
  std::optional<long> ask(const Bytes& record, bool reg, int cvadr);
  std::optional<long> askdirect(const station::CvCall& c);
  void sayonce(bool& said, const std::string& text);
  void followreports();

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
  std::array<bool, Layout::locos> ours_{};  // under m_: registered once by the console

  // Everything below under m_.
  int fd_ = -1;
  State state_ = State::looking;
  std::optional<uint32_t> serial_;
  std::optional<Firmware> firmware_;
  std::optional<std::chrono::steady_clock::time_point> identified_;
  bool flagsknown_ = false;  // the station has confirmed broadcast flags
  int flagsset_ = 0;         // times the flags were set since the log-in
  bool toldflags_ = false;
  bool toldlock_ = false;
  bool resubscribe_ = false;
  Replay replay_ = Replay::none;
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
  // A programming command given up on: its answer may still come, and the station,
  // busy with it, may not have heard the command after it.
  std::optional<std::chrono::steady_clock::time_point> stale_;
  // The system state asked and not answered: a LAN_X_UNKNOWN_COMMAND meanwhile is its.
  std::optional<std::chrono::steady_clock::time_point> stateasked_;
  bool nostate_ = false;            // the station answers the system state as unknown
  std::optional<uint8_t> central_;  // CentralState as the station last said it
  bool started_ = false;            // the console has asked for operate once
  bool shared_ = false;             // another client or a handheld was seen at work
  bool toldon_ = false;             // the track switched on meanwhile: told
  // A shared station's track off, held back: at quit it is never sent.
  std::optional<std::chrono::steady_clock::time_point> leaveat_;
  // The emergency's stops of single locomotives, packed into one datagram.
  std::vector<Bytes> gathered_;
  std::chrono::steady_clock::time_point gatherdue_{};
  station::CvMemo memo_;
  Questions questions_;
  std::chrono::steady_clock::time_point retryat_{};
  struct Report {
    LocoInfo info;
    std::chrono::steady_clock::time_point at;
  };
  std::deque<Report> reports_;  // the station's locomotive records, for the console thread

  station::TraceLines trace_;
};

}  // namespace z21
