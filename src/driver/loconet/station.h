#pragma once
// A LocoNet command station as the driver backend, through a serial interface (PR3,
// PR4, LocoBuffer, a station's own USB port) or a LocoNet-over-TCP server.
//
// A thread of its own owns the link: it opens it, puts a PR3/PR4 in the mode that
// reaches the layout, reads slot 0 (the station's power and LocoNet version, its
// answer the sign that a station is there), and reads it again twice a second as the
// link's supervision, since LocoNet has no heartbeat. Every message the interface
// puts on LocoNet comes back as its echo: the echo tells our own messages from those
// of the handhelds, and an interface that stops echoing is lost as a station that
// stops answering is. An interface that echoes nothing (an Intellibox, a PR2) is
// found at start and said once; its messages count as sent. The echo (or, where none
// comes, the bus's own time per message) also paces what goes out: LocoNet carries
// far less than the PC's line, and what the interface holds back would hold a stop
// back behind it. A speed still waiting gives way to the locomotive's newer one, and
// the stop of all and the track off go before everything waiting. A station lost is an
// emergency and a notice; the thread reconnects, and on the new link the stop of all
// goes before anything else. Once the operator has ended the emergency, every
// locomotive gets its slot again with what the console last asked.
//
// Locomotives: each one the console activates is given a slot (address request, the
// NULL move, its speed steps), one at a time, as another throttle may take the same
// free slot meanwhile; speed, direction and F0-F4 go into the slot. Slots are read
// again and refreshed before the station's purge timer drops them, and taken again
// if it did; a release stops the locomotive and returns its slot as common. What
// another throttle makes of a locomotive the console drives is followed (onloco) and
// said once. A full slot table is said once per locomotive.
//
// The emergency is the station's stop of all (OPC_IDLE); a station without one (the
// Zephyrs) is found by the slot read after it, said once, and gets every slot of the
// console stopped and the track switched off, then and every time after.
//
// A quit on a bus where other throttles were seen at work (a slot in use that is not
// ours, a speed, the power or the stop of all from elsewhere) stops and releases the
// console's locomotives and leaves the track on: its track off is held back, and
// dropped when the backend ends, as the program does after its quit.
//
// Results: AX = 0 for a call taken, FFFFh for one the station cannot take (a
// locomotive left out of a full table). Programming calls wait for the programmer's
// answer on slot 124 in direct, paged and register mode: verifies 1 on a match, 0 on
// none (no decoder, no acknowledgement), FFFFh when the programmer failed (busy, the
// mode not there, aborted, no answer); scans the value or FFFFh. C9h answers AX = 0
// once per emergency: the track switched off or the stop of all made elsewhere, the
// station lost. CAh and CBh are the game port's.
#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "driver/backend.h"
#include "driver/cvmemo.h"
#include "driver/gameport.h"
#include "driver/linkwatch.h"
#include "driver/loconet/link.h"
#include "driver/loconet/protocol.h"
#include "driver/tracelines.h"

namespace loconet {

struct Timing {
  std::chrono::milliseconds boot{60000};         // start: how long to wait for a station
  std::chrono::milliseconds connect{3000};       // one TCP connection attempt
  std::chrono::milliseconds poll{500};           // between reads of slot 0
  std::chrono::milliseconds silence{1500};       // no answer this long: lost
  std::chrono::milliseconds echo{1000};          // no echo this long: the interface is lost
  std::chrono::milliseconds reconnect{1000};     // between attempts to open the link
  std::chrono::milliseconds settle{1000};        // our power commands showing in slot reads
  std::chrono::milliseconds answer{1000};        // an address request or NULL move unanswered
  std::chrono::milliseconds refresh{50000};      // a slot's keep-alive, under the 200 s purge
  std::chrono::milliseconds turnouton{100};      // a switch output is on this long
  std::chrono::milliseconds turnoutgap{20};      // between its OFF and the next request
  std::chrono::milliseconds programming{20000};  // the programmer's answer
  std::chrono::milliseconds memo{2000};          // a CV value reported answers verifies
  std::chrono::milliseconds echowait{20};        // an echo this late holds nothing back
  std::chrono::milliseconds leave{1000};         // a shared bus's track off held for a quit
};

// The start-up error: "no LocoNet station answered on ...", with the reason the link
// could not be opened, when it could not.
std::string noanswer(const Target& target, const std::string& failure);
// What start waits for, for the progress line.
std::string waitingfor(const Target& target, std::chrono::seconds limit);

class Station : public station::Backend {
 public:
  using Clock = std::chrono::steady_clock;
  Station(Target target, GamePort& ports, Timing timing = {});
  // What the console sent last (the release and the track off at quit) goes out first.
  ~Station() override;

  void call(Regs& r) override;
  void fourteensteps(std::function<bool(int address)> fourteen) override;

 private:
  static constexpr int locos = 128;
  static constexpr int tries = 5;  // an unanswered request, sent again at most
  enum class State { down, opening, up };
  enum class Replay { none, waiting, due };
  enum class Has { unknown, yes, no };
  // A locomotive's slot: none, its address asked, the NULL move sent, held; or none
  // left in the station's table.
  enum class Phase { none, asking, moving, held, refused };
  struct Loco {
    bool registered = false;
    bool told = false;  // a speed, direction or function was asked
    uint8_t code = 0;   // the console's speed code
    uint8_t spd = 0;    // as the slot holds it
    uint8_t dirf = 0;   // direction and F0-F4, as the slot holds them
    Phase phase = Phase::none;
    uint8_t slot = 0;
    uint8_t stat1 = 0;
    int attempts = 0;
    bool toldfull = false, toldtaken = false;
    Clock::time_point drivenat{}, refreshat{};
  };
  struct Followed {
    int address;
    int code;
    bool forward;
    int functions;
  };
  struct Sent {
    Bytes message;
    Clock::time_point at;
    Clock::time_point onbus;  // when the bus has carried it, by the bus's own time
  };
  struct Turnout {
    int number;
    bool closed;
    bool on;
  };
  struct Waiting {
    uint8_t pcmd;
    int cv;
    bool read;
    std::optional<long> answer;
    bool answered = false;
  };

  // The link's thread (station.cpp).
  void run() override;
  bool isup() const override;
  void session();
  Clock::time_point due(Clock::time_point now);
  bool room(Clock::time_point now) const;
  Clock::time_point roomat(Clock::time_point now) const;
  void leave(Clock::time_point now);
  void acquisitions(Clock::time_point now);
  void refreshes(Clock::time_point now);
  void turnouts(Clock::time_point now);
  void wrote(const Bytes& m, Clock::time_point now);
  void receive(const Bytes& m, Clock::time_point now);
  bool echo(const Bytes& m, Clock::time_point now);
  void foreign(const Bytes& m, Clock::time_point now);
  void slotread(const Slot& s, Clock::time_point now);
  void slotzero(const Slot& s, Clock::time_point now);
  void track(uint8_t trk, Clock::time_point now);
  void locoslot(const Slot& s, Clock::time_point now);
  void claimed(Loco& l, int address, const Slot& s, Clock::time_point now);
  void acknowledged(const LongAck& a);
  void programmer(const Slot& s);
  void follow(int address, Loco& l);
  void elsewhere(const char* what);
  void switchedon();
  void goup(uint8_t trk, Clock::time_point now);
  void lost();
  void transmit(const Bytes& m);   // under m_
  void queue(const Bytes& m);      // under m_
  void switchpower(bool on);       // under m_
  bool ours(const Slot& s) const;  // under m_
  void sendstate(int address);     // under m_
  void stopslots();                // under m_
  void holdoff();                  // under m_
  void askslot(int address);       // under m_

  // The console's calls (calls.cpp).
  void replayifdue(bool operate);
  uint16_t command(const Regs& r) override;
  uint16_t mode(uint8_t mode);
  uint16_t emergency();
  uint16_t locomotive(const Regs& r);
  uint16_t release(int address);
  uint16_t accessory(const Regs& r);
  uint16_t program(const Regs& r) override;
  uint16_t programregister(const Regs& r);
  std::optional<long> ask(uint8_t pcmd, int cv, int value);
  void takefollowed();
  bool isfourteen(int address) const { return fourteen_ && fourteen_(address); }

  const Target target_;
  GamePort& ports_;
  const Timing timing_;
  std::function<bool(int)> fourteen_;
  int page_ = 1;  // the page register as the console last wrote it

  // Everything below under m_.
  State state_ = State::down;
  Replay replay_ = Replay::none;
  bool everup_ = false;
  int askedmode_ = -1;  // the console's last 00h; -1 none, or the station changed it
  Clock::time_point powersent_{};
  bool ourstop_ = false;        // the stop of all is ours, until the track goes on
  bool toldon_ = false;         // the track switched on elsewhere while off: said
  Has stopall_ = Has::unknown;  // whether the station has the stop of all
  bool checking_ = false;       // the slot read after our stop of all will tell
  int checkskip_ = 0;           // slot 0 reads still to come that were asked before it
  int pollsout_ = 0;            // slot 0 reads asked and not answered
  std::optional<bool> echoes_;  // whether the interface echoes
  bool toldnoecho_ = false;
  std::deque<Sent> unechoed_;
  Clock::time_point lastecho_{};
  std::deque<Bytes> out_;  // for the link's thread to send, as the bus has room
  Clock::time_point lastonbus_{};
  bool shared_ = false;  // another throttle was seen at work on the bus
  std::optional<Clock::time_point> leaveat_;
  std::array<Loco, locos> locos_{};
  std::deque<int> acquire_;         // locomotives waiting for a slot, in order
  std::optional<int> acquiring_;    // the one under way
  Clock::time_point acquiredue_{};  // its request unanswered by then: again
  int maxslot_ = 0;  // the highest locomotive slot the station (or its traffic) has shown
  std::deque<Turnout> turnouts_;
  std::optional<Turnout> active_;
  std::optional<Turnout> lastswitch_;  // the last request sent, again on "not accepted"
  int switchtries_ = 0;
  Clock::time_point turnoutdue_{};
  std::optional<Waiting> waiting_;
  bool toldbusy_ = false, toldmode_ = false;
  station::CvMemo memo_;
  station::LinkWatch watch_;
  std::deque<Followed> followed_;  // changes made elsewhere, for the console

  station::TraceLines trace_;
  Link link_;  // the link thread's only
};

}  // namespace loconet
