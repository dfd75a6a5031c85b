/*
 * Translates between the text lines of the phone protocol and plain values, in both directions and
 * without any state. A line goes through parseline(), which for a throttle action leaves the
 * second half unread in arg; parseaction() and parseaddress() then take the halves apart. Input
 * that does not fit raises no error: the kind keeps its default, which the caller passes over. The
 * builders at the end put replies together with the same separators.
 */
#include "withrottle/protocol.h"

#include <charconv>
#include <climits>

namespace withrottle {

namespace {

// A whole decimal number, nothing before or after it.
bool number(std::string_view text, int& out) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  // A minus sign is accepted, a plus sign or a leading space is not. After "12x" out holds 12
  // although the result is false, so out counts only on true.
  auto [p, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && p == end;
}

// M<key><what><first><;><second>
Command throttlecommand(std::string_view line) {
  Command c;
  const size_t halves = line.find(HALVES);
  // A separator found before index 3 would make halves - 3 wrap round to a huge length.
  if (line.size() < 4 || halves == std::string_view::npos || halves < 3) return c;
  c.key = line[1];
  // With "MTAS3<;>V12" the key is T, the target "S3" and the argument "V12".
  c.target = std::string(line.substr(3, halves - 3));
  c.arg = std::string(line.substr(halves + HALVES.size()));
  switch (line[2]) {
    case '+':
      c.kind = Command::acquire;
      break;
    case 'S':
      c.kind = Command::steal;
      break;
    case '-':
      c.kind = Command::release;
      break;
    case 'A':
      c.kind = Command::action;
      break;
    default:
      break;
  }
  return c;
}

Command panelcommand(std::string_view line) {
  Command c;
  if (line.size() == 4 && line.substr(0, 3) == "PPA" && (line[3] == '0' || line[3] == '1')) {
    c.kind = Command::power;
    c.op = line[3];
  } else if (line.size() > 4 && line.substr(0, 3) == "PTA" &&
             (line[3] == 'C' || line[3] == 'T' || line[3] == '2')) {
    c.kind = Command::turnout;
    c.op = line[3];
    c.arg = std::string(line.substr(4));
  } else if (line.size() > 4 && line.substr(0, 4) == "PRA2") {
    c.kind = Command::route;
    c.arg = std::string(line.substr(4));
  }
  return c;
}

// F1n, f0n: the state digit, then the function number.
Action functionaction(Action::Kind kind, std::string_view rest) {
  Action a;
  // The first digit is the state and the rest the number: "F112" switches function 12 on, not 112.
  if (rest.size() < 2 || (rest[0] != '0' && rest[0] != '1') || !number(rest.substr(1), a.number))
    return a;
  a.kind = kind;
  a.value = rest[0] - '0';
  return a;
}

}  // namespace

Command parseline(std::string_view line) {
  Command c;
  if (line.empty()) return c;
  switch (line[0]) {
    case 'M':
      return throttlecommand(line);
    case 'P':
      return panelcommand(line);
    case 'N':
      c.kind = Command::name;
      c.arg = std::string(line.substr(1));
      break;
    case 'H':
      if (line.size() > 1 && line[1] == 'U') {
        c.kind = Command::deviceid;
        c.arg = std::string(line.substr(2));
      }
      break;
    case '*':
      if (line == "*") c.kind = Command::heartbeat;
      if (line == "*+") c.kind = Command::heartbeaton;
      if (line == "*-") c.kind = Command::heartbeatoff;
      break;
    case 'Q':
      if (line == "Q") c.kind = Command::quit;
      break;
    default:
      break;
  }
  return c;
}

Action parseaction(std::string_view text) {
  Action a;
  if (text.empty()) return a;
  const std::string_view rest = text.substr(1);
  switch (text[0]) {
    case 'V':
      // Only the upper end is checked here: V126 is a speed, V127 leaves the kind unset.
      if (number(rest, a.value) && a.value <= 126) a.kind = Action::speed;
      break;
    case 'R':
      if (number(rest, a.value)) a.kind = Action::direction;
      break;
    case 'F':
      return functionaction(Action::function, rest);
    case 'f':
      return functionaction(Action::force, rest);
    case 'X':
      if (rest.empty()) a.kind = Action::estop;
      break;
    case 'I':
      if (rest.empty()) a.kind = Action::idle;
      break;
    case 'q':
      if (rest == "V") a.kind = Action::queryspeed;
      if (rest == "R") a.kind = Action::querydir;
      break;
    case 's':
      if (number(rest, a.value)) a.kind = Action::stepmode;
      break;
    default:
      break;
  }
  return a;
}

bool parseaddress(std::string_view text, Address& a) {
  if (text.size() < 2 || (text[0] != 'S' && text[0] != 'L')) return false;
  a.kind = text[0];
  const std::string_view digits = text.substr(1);
  if (digits.find_first_not_of("0123456789") != std::string_view::npos) return false;
  // The digits are checked already, so only overflow fails here. INT_MAX is outside every address
  // range, so the caller can answer with its "not supported" alert rather than drop the line.
  if (!number(digits, a.number)) a.number = INT_MAX;  // too long for any address
  return true;
}

bool parseturnout(std::string_view name, int& n) {
  // Takes off the system letter only when a T follows, and the next line takes off the T: the full
  // name, "T5" and "5" all give 5.
  if (name.size() > 1 && name[0] == SYSTEM && name[1] == 'T') name.remove_prefix(1);
  if (!name.empty() && name[0] == 'T') name.remove_prefix(1);
  return number(name, n);
}

// The braces matter: in parentheses the two characters would be read as a count and a fill
// character.
std::string turnoutname(int n) { return std::string{SYSTEM, 'T'} + std::to_string(n); }

std::string throttleline(char key, char what, std::string_view address, std::string_view rest) {
  std::string line = {'M', key, what};
  line += address;
  line += HALVES;
  line += rest;
  return line;
}

std::string labelsline(char key, std::string_view address, const std::vector<std::string>& labels) {
  // A separator stands before the first label and after each one, so an empty label still holds
  // its place and the later ones keep their function numbers.
  std::string rest(LIST);
  for (const std::string& label : labels) {
    rest += label;
    rest += LIST;
  }
  return throttleline(key, 'L', address, rest);
}

std::string listline(std::string_view prefix,
                     const std::vector<std::vector<std::string>>& entries) {
  std::string line(prefix);
  for (size_t e = 0; e < entries.size(); ++e) {
    // The separator goes before each entry, so an empty list is the bare prefix.
    line += LIST;
    for (size_t f = 0; f < entries[e].size(); ++f) {
      if (f) line += FIELD;
      line += entries[e][f];
    }
  }
  return line;
}

std::string listname(std::string_view name) {
  std::string out;
  // Without the cast, bytes of UTF-8 characters would be negative where char is signed and be
  // dropped as control characters.
  for (char ch : name)
    if (static_cast<unsigned char>(ch) >= ' ' && ch != 0x7F) out += ch;
  for (std::string_view sep : {LIST, FIELD, HALVES})
    for (size_t at; (at = out.find(sep)) != std::string::npos;) out.erase(at, sep.size());
  return out;
}

std::string printable(std::string_view text, size_t max) {
  std::string out;
  // Bytes outside ASCII are dropped whether char is signed or not, and max counts only the
  // characters kept.
  for (char ch : text)
    if (ch >= ' ' && ch <= '~' && out.size() < max) out += ch;
  return out;
}

}  // namespace withrottle
