#pragma once
// The WiThrottle line protocol: what a phone's line asks for, and the lines a server
// sends. One command a line; inside a line "]\[" separates the entries of a list,
// "}|{" the fields of an entry and "<;>" the two halves of a throttle command.
#include <string>
#include <string_view>
#include <vector>

namespace withrottle {

inline constexpr std::string_view LIST = "]\\[";
inline constexpr std::string_view FIELD = "}|{";
inline constexpr std::string_view HALVES = "<;>";

// A phone's line.
struct Command {
  enum Kind {
    ignored,       // not understood: the protocol ignores it
    deviceid,      // HU<id>
    name,          // N<name>
    heartbeat,     // *
    heartbeaton,   // *+
    heartbeatoff,  // *-
    quit,          // Q
    acquire,       // M<key>+<address><;><address or E+roster name>
    steal,         // M<key>S<address><;><address>: acquire even though another holds it
    release,       // M<key>-<address or *><;>r (or d)
    action,        // M<key>A<address or *><;><action>
    power,         // PPA<0|1>
    turnout,       // PTA<C|T|2><name>
    route,         // PRA2<name>
  };
  Kind kind = ignored;
  char key = 0;        // the throttle key of an M command
  std::string target;  // M: the first half's address ("S3", "L4014", "*")
  std::string arg;     // HU/N text, M second half, turnout or route name
  char op = 0;         // PPA: '0'/'1'; PTA: 'C', 'T' or '2'
};

Command parseline(std::string_view line);

// One action of an M...A command.
struct Action {
  enum Kind {
    ignored,
    speed,       // V<0-126>; a negative speed is an emergency stop
    direction,   // R<d>: 0 reverse, anything else forward
    function,    // F<1|0><n>: button n pressed (1) or released (0)
    force,       // f<1|0><n>: function n on or off
    estop,       // X
    idle,        // I
    queryspeed,  // qV
    querydir,    // qR
    stepmode,    // s<n>
  };
  Kind kind = ignored;
  int value = 0;   // speed, direction, pressed/on, step mode
  int number = 0;  // function number
};

Action parseaction(std::string_view text);

// A locomotive address as phones write it: S<1-127> short, L<n> long.
struct Address {
  char kind = 0;  // 'S' or 'L'
  int number = 0;
};
bool parseaddress(std::string_view text, Address& a);

// The system letter of vurida's system names: a turnout is "VT7", as phones match a
// typed number against a system letter, a type letter and the number.
inline constexpr char SYSTEM = 'V';
// A turnout's name as phones send it: the switch number, with the system and type
// letters of the turnout list, the type letter alone, or neither ("VT7", "T7", "7").
// False when it holds no whole number.
bool parseturnout(std::string_view name, int& n);
// The system name of switch n in the turnout list: "VT7".
std::string turnoutname(int n);

// Lines of a throttle command: "M" + key + what + address + "<;>" + rest.
std::string throttleline(char key, char what, std::string_view address, std::string_view rest);
// "M<key>L<address><;>]\[label 0]\[label 1]\[...]\[": label n names function Fn.
std::string labelsline(char key, std::string_view address, const std::vector<std::string>& labels);
// A prefix, then each entry after "]\[", its fields joined by "}|{".
std::string listline(std::string_view prefix, const std::vector<std::vector<std::string>>& entries);

// Text from a phone made fit for the console: printable ASCII, at most max characters.
// A name from the roster or the folder as a field of a list line: the protocol's own
// separators and control characters taken out, so that a name cannot add entries.
std::string listname(std::string_view name);

std::string printable(std::string_view text, size_t max);

}  // namespace withrottle
