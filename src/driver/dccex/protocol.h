#pragma once
// The DCC-EX native protocol as the backend speaks it: where the station is, the
// commands that the driver functions become, and the station's replies taken apart.
// Nothing here does I/O.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "driver/int70.h"
#include "driver/programming.h"

namespace dccex {

constexpr const char* prefix = "dccex:";
constexpr uint16_t defaultport = 2560;

// A serial device (a path, starting with '/' or '.') or a TCP station HOST[:PORT];
// an IPv6 host goes in brackets: [::1]:2560.
struct Target {
  bool serial = false;
  std::string path;
  std::string host;
  uint16_t port = defaultport;
  std::string text;  // as given, for messages
};

// The part after "dccex:". False with the reason in why when it names nothing usable.
bool parsetarget(const std::string& text, Target& target, std::string& why);

// A station option: "sim" or "dccex:..." with a usable target.
bool validstation(const std::string& station, std::string& why);

// The firmware release that a banner "<iDCC-EX V-5.4.0 / ...>" names. A banner without
// a readable number counts as the newest release.
struct Release {
  int major = 99, minor = 0, patch = 0;
  bool atleast(int ma, int mi, int pa = 0) const;
  // From 5.2 power is reported as a burst of lines; before, one line per command.
  bool bursts() const { return atleast(5, 2); }
  // From 5.2.16 a power command that changes nothing gets no report at all.
  bool quietpower() const { return atleast(5, 2, 16); }
  // "<JI>" answers the track currents (4.2.0-4.2.19 answer "<X>").
  bool currents() const { return atleast(4, 2, 20); }
  // The 4-argument "<a>" that sends one packet of the pair (4.0 and 4.1 refuse it).
  bool onepacket() const { return atleast(4, 2); }
  // A fault pin shared by both tracks switches the main off with the programming
  // track (4.0 and 4.1).
  bool sharedfault() const { return !atleast(4, 2); }
  // "<# N>" is the number of slots presumably free (5.5.47 to 5.6), not the table's
  // size (before, and again in the development line 5.7).
  bool freeslots() const { return atleast(5, 5, 47) && !atleast(5, 7); }
  // From 5.5.15 a Mega's ESP8266 WiFi takes a network segment over 100 bytes for a
  // request of another kind and drops it.
  bool shortsegments() const { return mega && atleast(5, 5, 15); }
  bool mega = false;  // the banner names the board a MEGA
};
Release parserelease(const std::string& banner);

// One reply of the station, "<op args...>": op is the character after '<'.
struct Reply {
  char op = 0;
  std::vector<std::string> args;
  std::string text;  // the whole command, "<...>"
};
Reply parsereply(const std::string& command);

// A whole decimal number (a leading '-' allowed) of lo..hi.
std::optional<long> number(const std::string& word, long lo, long hi);

// Whether a word of the station's is keyword (given in capitals), in any case.
bool iskeyword(const std::string& word, const char* keyword);

// The short-circuit diagnostics: "<* TRACK x POWER OVERLOAD ... *>", "<* MAIN TRACK
// POWER OVERLOAD current=... *>" (4.0, 4.1) and, on boards with a fault pin, "<* TRACK
// x FAULT PIN detected ... *>". The fault-pin lines of an inrush ignored ("(100msec
// ignore)", "(50ms ignore)") and "NORMAL" are none.
bool overload(const Reply& r);

// The diagnostic of a station that runs every locomotive at 28 speed steps.
bool speed28(const Reply& r);

// "<jI mA mA ...>": whether a track is cut for an overload (-1), or, where its trip
// current is known (trips, track by track), draws at least that: 5.x lets such a
// current stand for a moment (a locomotive's inrush) and cuts the track only when it
// lasts; nothing for another reply.
enum class Current { normal, abovetrip, cut };
std::optional<Current> overcurrent(const Reply& r, const std::vector<long>& trips = {});

// "<jG mA mA ...>": the trip current of each track; nothing for another reply.
std::optional<std::vector<long>> tripcurrents(const Reply& r);

// Cuts the station's byte stream into commands "<...>" ("<* ... *>" for diagnostics);
// text between commands is dropped, and so is a command longer than maxcommand. A
// diagnostic printed into the middle of a reply (the WiFi task of an ESP32 build runs
// on the other core) comes out whole, and the reply around it after it.
class Framer {
 public:
  static constexpr size_t maxcommand = 512;
  void feed(const char* data, size_t size, const std::function<void(const std::string&)>& out);

 private:
  // outside: between commands; command: one under way; paused: its line ended, and
  // only a diagnostic may come before the rest of it; splicing: a '<' inside it, a
  // diagnostic (or a new command) under way; resumed: after that diagnostic.
  enum class State { outside, command, paused, splicing, resumed };
  void take(char c, const std::function<void(const std::string&)>& out);
  void incommand(char c, const std::function<void(const std::string&)>& out);
  // Adds c to text; true once text is a whole command.
  static bool add(std::string& text, char c);

  State state_ = State::outside;
  std::string command_;
  std::string diagnostic_;  // inside command_
};

// The lines that put the track power as mode (00h: 0 off, 1 operate, 2 service) asks.
// Where the programming track's switch-off also switches the main off, it goes first.
std::vector<std::string> powerlines(int mode, const Release& release);

// The 128-step speed that a station at 28 steps maps ((speed byte x 10 + 36) / 46,
// the byte being the speed + 1) onto step 1-28.
int speed28value(int step);

// The state of the two tracks that the console uses.
struct TrackPower {
  bool main = false, prog = false;
  bool operator==(const TrackPower&) const = default;
};

// Follows the station's power reports. A summary line ("<p1>", "<p0>", "<p1 MAIN>",
// "<p1 PROG>", "<p1 JOIN>") tells the state of both tracks: one that names MAIN or PROG
// alone says the other is off. 4.x sends one summary line per power command. 5.x sends
// a burst per change: one line per track ("<p1 A>"), then the summary lines, the first
// of which tells the state; the others repeat it.
class PowerReports {
 public:
  explicit PowerReports(bool bursts = true) : bursts_(bursts) {}
  // The state when r decides a report, otherwise nothing.
  std::optional<TrackPower> take(const Reply& r);

 private:
  bool bursts_;
  bool decided_ = false;  // 5.x: the burst under way has told its state
};

// What the console asked of the station, kept so that speed and direction can travel
// together in "<t>" and so that everything can be sent again after a reconnect.
class Layout {
 public:
  static constexpr int locos = 128;

  struct Loco {
    bool registered = false;
    uint8_t code = 0;
    bool forward = false;
    bool told = false;                // a speed or direction was sent
    bool refused = false;             // the station has no room for it (yet)
    std::array<bool, 5> functions{};  // F1-F4, FL
  };

  // Whether a locomotive runs at 14 speed steps, where the light rides in bit 0 of
  // its speed code; the console's own locomotive table knows. None: 28 steps.
  std::function<bool(int address)> fourteen;

  // What the station is: the forms of "<a>" and of the power lines.
  Release release;
  // The station runs every locomotive at 28 steps and maps the 128-step speeds sent.
  bool station28 = false;

  // The lines for one call of 00h, 0Ah-0Dh, 1Fh, 21h or 3Ch; nothing for a call
  // that these do not cover or whose arguments the station cannot take.
  std::optional<std::vector<std::string>> command(const Regs& r);

  // The registered locomotives' speeds and switched-on functions, to send again.
  std::vector<std::string> replay() const;
  // The lines that put the track power as the last 00h asked.
  std::vector<std::string> power() const;

  // Another throttle of the station set a locomotive to speedbyte ("<l>": 0 stop, 1
  // emergency stop, 2-127 running, +128 forward) and F0-F4 (bit n Fn): kept as if
  // the console had asked it; the speed code for the console's panel.
  int follow(int address, int speedbyte, int functions);

  // The station refused a locomotive: its functions wait until it takes a speed.
  void refuse(int address);
  // The station took a locomotive's speed: the functions of one it had refused.
  std::vector<std::string> accept(int address);

  int mode() const { return mode_; }
  const Loco& loco(int address) const { return locos_.at(address); }

 private:
  std::optional<std::vector<std::string>> locomotive(const Regs& r);
  static std::vector<std::string> broadcast(const Regs& r);
  std::string speed(int address) const;
  std::vector<std::string> functions(int address) const;
  bool isfourteen(int address) const { return fourteen && fourteen(address); }

  int mode_ = 0;
  std::array<Loco, locos> locos_{};
};

// A programming call as the station carries it out. Reads and writes use the forms
// with a callback, "<R cv 0 0>" and "<W cv value 0 0>", which every release since 3.0
// answers "<r0|0|cv value>"; a verify "<V cv value>" is answered "<v cv actual>".
// Nothing for setpage and probe, which have no fixed line.
std::string programline(const station::CvCall& c);
// The form of the answer: 'r' for reads and writes, 'v' for verifies.
char replyform(const station::CvCall& c);

// The CV and value of an answer of the form reply ('r': "<r0|0|cv value>" or, from
// the development line after 5.6, "<r cv value>"; 'v': "<v cv value>"), nothing for
// any other line.
std::optional<std::pair<int, long>> programanswer(const Reply& r, char reply);

}  // namespace dccex
