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

// The 128-step value of a speed code: 0 stop, -1 emergency stop, 1-126 running, the
// nearest value for the step. At 28 steps codes 0 and 1 stop, 2 and 3 stop at once,
// 4-31 are the steps 1-28; at 14 steps bit 0 is the light and bits 1-4 the code.
int speedvalue(uint8_t code, bool fourteen);

// One reply of the station, "<op args...>": op is the character after '<'.
struct Reply {
  char op = 0;
  std::vector<std::string> args;
  std::string text;  // the whole command, "<...>"
};
Reply parsereply(const std::string& command);

// A whole decimal number (a leading '-' allowed) of lo..hi.
std::optional<long> number(const std::string& word, long lo, long hi);

// The overload diagnostic "<* TRACK x POWER OVERLOAD ... *>".
bool overload(const Reply& r);

// Cuts the station's byte stream into commands "<...>" ("<* ... *>" for diagnostics);
// text between commands is dropped, and so is a command longer than maxcommand.
class Framer {
 public:
  static constexpr size_t maxcommand = 512;
  void feed(const char* data, size_t size, const std::function<void(const std::string&)>& out);

 private:
  std::string command_;
  bool inside_ = false;
  bool overlong_ = false;
};

// Follows the station's power broadcasts. A change is reported as a burst: one line
// per track ("<p1 A>"), then "<p1>" or "<p0>" when all or none are on, then
// "<p1 MAIN>" before "<p1 PROG>" for what is on. The first summary line of a burst
// tells whether the main track is on.
class PowerReports {
 public:
  // The main track's state when r decides a burst, otherwise nothing.
  std::optional<bool> take(const Reply& r);

 private:
  bool inburst_ = false;
  bool decided_ = false;
};

// What the console asked of the station, kept so that speed and direction can travel
// together in "<t>" and so that everything can be sent again after a reconnect.
class Layout {
 public:
  static constexpr int locos = 128;

  struct Loco {
    bool registered = false;
    bool fourteen = false;  // 14 speed steps: the light rides in the speed code
    uint8_t code = 0;
    bool forward = false;
    bool told = false;                // a speed or direction was sent
    std::array<bool, 5> functions{};  // F1-F4, FL
  };

  // The lines for one call of 00h, 0Ah-0Dh, 1Fh, 21h or 3Ch; nothing for a call
  // that these do not cover or whose arguments the station cannot take.
  std::optional<std::vector<std::string>> command(const Regs& r);

  // The registered locomotives' speeds and switched-on functions, to send again.
  std::vector<std::string> replay() const;
  // The lines that put the track power as the last 00h asked.
  std::vector<std::string> power() const;

  int mode() const { return mode_; }
  const Loco& loco(int address) const { return locos_.at(address); }

 private:
  std::optional<std::vector<std::string>> locomotive(const Regs& r);
  static std::vector<std::string> broadcast(const Regs& r);
  std::vector<std::string> speed(int address) const;

  int mode_ = 0;
  std::array<Loco, locos> locos_{};
};

// A programming call as the station carries it out: the command, the reply it waits
// for ('r' or 'v' with the same CV) and how the reply becomes AX.
struct Programming {
  enum class Kind { write, verify, scan };
  Kind kind = Kind::write;
  std::string line;
  char reply = 'r';
  int cv = 0;
  int value = 0;
};

// 32h-3Bh. Nothing for a CV outside 1-1024 or a register without a CV (the page
// register, numbers above 7): such a call fails without reaching the station.
std::optional<Programming> programming(const Regs& r);
bool isprogramming(uint8_t ah);

// AX for the station's answer value (negative: failure), or for no answer at all.
uint16_t programresult(const Programming& p, std::optional<long> answer);

}  // namespace dccex
