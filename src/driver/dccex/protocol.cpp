/*
 * Translates between the console's calls and the text commands of the station, in both directions.
 * Incoming bytes go through Framer, which cuts them into whole commands; parsereply() splits each
 * into an op and words, and the readers for currents, power and programming pick out the replies
 * they know. Outgoing, Layout::command() updates the stored state of a locomotive and returns the
 * lines that bring the station to it. That state is kept even when no line goes out, so replay()
 * and accept() can build the lines again later.
 */
#include "driver/dccex/protocol.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <sstream>

#include "driver/speedsteps.h"

namespace dccex {

namespace {

bool hostchar(char c) {
  // The cast matters: the character tests of cctype are undefined for a negative char.
  return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
}

bool ipv6char(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
}

bool refuse(std::string& why, const std::string& reason) {
  why = reason;
  return false;
}

bool parseport(const std::string& text, Target& t, std::string& why) {
  const auto port = number(text, 1, 65535);
  if (!port || text[0] == '-') return refuse(why, "bad DCC-EX port: " + text);
  t.port = static_cast<uint16_t>(*port);
  return true;
}

// HOST, HOST:PORT, [V6], [V6]:PORT.
bool parsenetwork(const std::string& text, Target& t, std::string& why) {
  std::string rest;
  if (text[0] == '[') {
    const size_t close = text.find(']');
    if (close == std::string::npos) return refuse(why, "bad DCC-EX host: " + text);
    t.host = text.substr(1, close - 1);
    rest = text.substr(close + 1);
    for (char c : t.host)
      if (!ipv6char(c)) return refuse(why, "bad DCC-EX host: " + text);
  } else {
    // Split at the first colon, so a bare V6 address fails: "fe80::1" gives the host "fe80" and
    // the port ":1", which is no number. It needs its brackets.
    const size_t colon = text.find(':');
    t.host = text.substr(0, colon);
    if (colon != std::string::npos) rest = text.substr(colon);
    for (char c : t.host)
      if (!hostchar(c)) return refuse(why, "bad DCC-EX host: " + text);
  }
  if (t.host.empty()) return refuse(why, "bad DCC-EX host: " + text);
  // Without a port, t keeps the one that a fresh Target starts with.
  if (rest.empty()) return true;
  // Catches "host:" with nothing behind the colon and "[::1]80" with no colon.
  if (rest[0] != ':' || rest.size() < 2) return refuse(why, "bad DCC-EX port: " + text);
  return parseport(rest.substr(1), t, why);
}

std::string line(const char* op, std::initializer_list<long> args) {
  std::string s = std::string("<") + op;
  for (long a : args) s += " " + std::to_string(a);
  return s + ">";
}

}  // namespace

bool parsetarget(const std::string& text, Target& t, std::string& why) {
  // Nothing of an earlier target survives; after a failure t may be filled in part.
  t = Target{};
  t.text = text;
  if (text.empty()) return refuse(why, "dccex needs a device or HOST[:PORT]");
  if (text[0] == '/' || text[0] == '.') {
    t.serial = true;
    t.path = text;
    return true;
  }
  return parsenetwork(text, t, why);
}

bool validstation(const std::string& station, std::string& why) {
  if (station == "sim") return true;
  const std::string p = prefix;
  if (station.compare(0, p.size(), p) != 0) return refuse(why, "unknown station: " + station);
  Target t;
  return parsetarget(station.substr(p.size()), t, why);
}

bool iskeyword(const std::string& word, const char* keyword) {
  // Letter case is ignored in word only, so keyword must be given in capitals. Both have to end
  // together: neither "JOI" nor "JOINT" is "JOIN".
  size_t i = 0;
  for (; i < word.size() && keyword[i]; ++i)
    if (std::toupper(static_cast<unsigned char>(word[i])) != keyword[i]) return false;
  return i == word.size() && !keyword[i];
}

std::optional<long> number(const std::string& word, long lo, long hi) {
  // The whole word must be the number: "", "12x", "+5" and a value too large for a long give
  // nothing, as from_chars takes no plus sign and reports overflow.
  long v = 0;
  const char* end = word.data() + word.size();
  const auto [at, ec] = std::from_chars(word.data(), end, v);
  if (word.empty() || ec != std::errc() || at != end || v < lo || v > hi) return std::nullopt;
  return v;
}

Reply parsereply(const std::string& command) {
  Reply r;
  r.text = command;
  if (command.size() < 3) return r;
  // The first and last characters are cut off unchecked, so the caller passes a framed command.
  // The op is one character even with text right behind it: "<jI 5 0>" gives op 'j' and the words
  // "I", "5", "0".
  const std::string body = command.substr(1, command.size() - 2);
  r.op = body[0];
  std::istringstream in(body.substr(1));
  for (std::string w; in >> w;) r.args.push_back(w);
  return r;
}

bool Release::atleast(int ma, int mi, int pa) const {
  // The first part that differs decides, so 5.10.0 is later than 5.2.16.
  if (major != ma) return major > ma;
  if (minor != mi) return minor > mi;
  return patch >= pa;
}

Release parserelease(const std::string& banner) {
  Release r;
  const size_t at = banner.find("V-");
  if (at == std::string::npos) return r;
  int parts[3] = {0, 0, 0};
  const char* p = banner.c_str() + at + 2;
  const char* end = banner.c_str() + banner.size();
  for (int i = 0; i < 3; ++i) {
    const auto [next, ec] = std::from_chars(p, end, parts[i]);
    if (ec != std::errc()) {
      // A banner without a first number gives the default Release; later parts that are missing
      // count as 0, so "V-5.4" is 5.4.0.
      if (i == 0) return r;
      break;
    }
    p = next;
    if (p == end || *p != '.') break;
    ++p;
  }
  // "<iDCC-EX V-5.4.0 / MEGA / STANDARD_MOTOR_SHIELD G-...>"
  const size_t board = banner.find(" / ", at);
  const bool mega = board != std::string::npos && banner.compare(board + 3, 5, "MEGA ") == 0;
  return Release{parts[0], parts[1], parts[2], mega};
}

namespace {

bool mentions(const Reply& r, const char* word) {
  std::string upper = r.text;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return upper.find(word) != std::string::npos;
}

}  // namespace

bool overload(const Reply& r) {
  return r.op == '*' && mentions(r, "TRACK") &&
         (mentions(r, "POWER OVERLOAD") || mentions(r, "FAULT PIN DETECTED"));
}

// The number 28 as a word of its own ("28 Speedsteps") or in "SPEED28".
bool speed28(const Reply& r) {
  if (r.op != '*' || !mentions(r, "SPEED")) return false;
  for (size_t at = r.text.find("28"); at != std::string::npos; at = r.text.find("28", at + 1)) {
    // A digit on either side makes it another number, such as the 128 in "128 Speedsteps".
    const bool digitbefore = at > 0 && std::isdigit(static_cast<unsigned char>(r.text[at - 1]));
    // With "28" at the very end this reads the terminating zero of the string, which is no digit.
    const bool digitafter = std::isdigit(static_cast<unsigned char>(r.text[at + 2]));
    if (!digitbefore && !digitafter) return true;
  }
  return false;
}

std::optional<Current> overcurrent(const Reply& r, const std::vector<long>& trips) {
  if (r.op != 'j' || r.args.empty() || r.args[0] != "I") return std::nullopt;
  Current state = Current::normal;
  for (size_t i = 1; i < r.args.size(); ++i) {
    const auto current = number(r.args[i], -1, LONG_MAX);
    // Returned at once because a cut track outranks one above its trip current; the loop goes on
    // after abovetrip for the same reason.
    if (r.args[i] == "-1") return Current::cut;
    // The words after "I" match trips by position: with trips of 1500 and 0, "<jI 1600 900>" is
    // above trip by its first track, and the second is not compared, its trip current being
    // unknown.
    if (current && i - 1 < trips.size() && trips[i - 1] > 0 && *current >= trips[i - 1])
      state = Current::abovetrip;
  }
  return state;
}

std::optional<std::vector<long>> tripcurrents(const Reply& r) {
  if (r.op != 'j' || r.args.empty() || r.args[0] != "G") return std::nullopt;
  std::vector<long> trips;
  // An unreadable value is kept as 0 instead of skipped, so that the positions still match those
  // of the currents.
  for (size_t i = 1; i < r.args.size(); ++i)
    trips.push_back(number(r.args[i], 0, LONG_MAX).value_or(0));
  return trips;
}

namespace {

bool newline(char c) { return c == '\n' || c == '\r'; }

bool isdiagnostic(const std::string& text) { return text.size() > 1 && text[1] == '*'; }

}  // namespace

bool Framer::add(std::string& text, char c) {
  text += c;
  // A diagnostic may hold a '>' in its text and ends only at "*>"; other commands end at the first
  // '>'.
  return c == '>' && (!isdiagnostic(text) || text[text.size() - 2] == '*');
}

void Framer::feed(const char* data, size_t size,
                  const std::function<void(const std::string&)>& out) {
  for (size_t i = 0; i < size; ++i) take(data[i], out);
}

void Framer::take(char c, const std::function<void(const std::string&)>& out) {
  // A diagnostic may cut into a command, and the command is then put together again. For "<p1 MA",
  // newline, "<* note *>", newline, "IN>", the states run command, paused, splicing, resumed,
  // command, outside, and out gets "<* note *>" first and "<p1 MAIN>" after it.
  switch (state_) {
    case State::outside:
      if (c == '<') {
        command_ = "<";
        state_ = State::command;
      }
      return;
    case State::command:
      return incommand(c, out);
    case State::paused:
      if (c == '<') {
        diagnostic_ = "<";
        state_ = State::splicing;
      } else if (!newline(c)) {
        state_ = State::outside;  // a command never spans lines
      }
      return;
    case State::splicing:
      if (diagnostic_.size() == 1 && c != '*') {
        // No diagnostic: a new command in place of the one cut short.
        command_ = "<";
        state_ = State::command;
        // This character already belongs to the new command and must not be lost.
        return incommand(c, out);
      }
      if (newline(c) || diagnostic_.size() >= maxcommand) {
        // A broken or overlong diagnostic takes the command it interrupted with it.
        state_ = State::outside;
      } else if (add(diagnostic_, c)) {
        out(diagnostic_);
        state_ = State::resumed;
      }
      return;
    case State::resumed:
      // This line end belongs to the diagnostic, so it must not pause the command again.
      if (newline(c)) return;
      state_ = State::command;
      return incommand(c, out);
  }
}

void Framer::incommand(char c, const std::function<void(const std::string&)>& out) {
  const bool diagnostic = isdiagnostic(command_);
  if (newline(c)) {
    state_ = diagnostic ? State::outside : State::paused;
  } else if (c == '<' && !diagnostic && command_.size() > 1) {
    diagnostic_ = "<";
    state_ = State::splicing;
  } else if (c == '<' && !diagnostic) {
    command_ = "<";
  } else if (command_.size() >= maxcommand) {
    state_ = State::outside;
  } else if (add(command_, c)) {
    out(command_);
    state_ = State::outside;
  }
}

std::optional<TrackPower> PowerReports::take(const Reply& r) {
  if (r.op != 'p' || r.args.empty()) {
    // Another kind of line ends the burst, so the next summary counts again.
    decided_ = false;
    return std::nullopt;
  }
  const bool on = r.args[0] == "1";
  if (r.args.size() == 2 && r.args[1].size() == 1 &&
      std::isalpha(static_cast<unsigned char>(r.args[1][0]))) {
    decided_ = false;  // a line per track opens a burst
    return std::nullopt;
  }
  // In a burst the first summary that gives a state decides; the ones after it are skipped.
  if (bursts_ && decided_) return std::nullopt;
  std::optional<TrackPower> state;
  if (r.args.size() == 1) {
    state = TrackPower{on, on};
  } else if (on && iskeyword(r.args[1], "JOIN")) {
    state = TrackPower{true, true};
  } else if (on && iskeyword(r.args[1], "MAIN")) {
    state = TrackPower{true, false};
  } else if (on && iskeyword(r.args[1], "PROG")) {
    state = TrackPower{false, true};
  }
  // An off report that names a track, such as "<p0 MAIN>", gives no state and leaves the burst
  // undecided, so a later summary can still decide it.
  if (state) decided_ = true;
  return state;
}

std::vector<std::string> powerlines(int mode, const Release& release) {
  switch (mode) {
    case 1:
      if (release.sharedfault()) return {"<0 PROG>", "<1 MAIN>"};
      return {"<1 MAIN>", "<0 PROG>"};
    case 2:
      return {"<0 MAIN>", "<1 PROG>"};
    default:
      return {"<0>"};
  }
}

// The smallest speed byte whose step is step, less one.
int speed28value(int step) {
  // The + 9 rounds the division by ten up. Step 10 gives (460 - 36 + 9) / 10 = 43, so 42 is sent;
  // step 1 would give 1, the emergency stop, and is raised to 2.
  const int byte = std::max(2, (46 * step - 36 + 9) / 10);
  return byte - 1;
}

std::vector<std::string> Layout::power() const { return powerlines(mode_, release); }

std::string Layout::speed(int address) const {
  const Loco& l = locos_[address];
  const bool fourteen = isfourteen(address);
  int value = station::speedvalue(l.code, fourteen);
  // Codes 4 to 31 are the steps 1 to 28; the codes below are stops and keep the plain value.
  if (station28 && !fourteen && l.code >= 4) value = speed28value(l.code - 3);
  return line("t", {address, value, l.forward ? 1 : 0});
}

std::vector<std::string> Layout::functions(int address) const {
  std::vector<std::string> lines;
  for (int j = 0; j < 5; ++j)
    if (locos_[address].functions[j]) lines.push_back(line("F", {address, j == 4 ? 0 : j + 1, 1}));
  return lines;
}

namespace {

// The step nearest to a 128-step speed, of steps.
int nearest(int speed, int steps) { return std::clamp((speed * steps + 63) / 126, 1, steps); }

}  // namespace

int Layout::follow(int address, int speedbyte, int functions) {
  if (address <= 0 || address >= locos) return 0;
  Loco& l = locos_[address];
  const int speed = speedbyte & 127;
  const bool fourteen = isfourteen(address);
  // The low seven bits are 0 for stop, 1 for emergency stop (code 2) and 2 to 127 for running. A
  // speed of 65 is step (64 * 14 + 63) / 126 = 7 of 14, code 16, or step 14 of 28, code 17.
  int code = speed == 0 ? 0 : 2;
  if (speed > 1 && fourteen)
    code = (nearest(speed - 1, 14) + 1) * 2;
  else if (speed > 1)
    code = (station28 ? std::clamp((speed * 10 + 36) / 46, 1, 28) : nearest(speed - 1, 28)) + 3;
  l.forward = speedbyte & 128;
  // Bit 0 of functions is F0 and bits 1 to 4 are F1 to F4, hence the shift by one against the
  // index.
  for (int j = 0; j < 4; ++j) l.functions[j] = functions & (2 << j);
  l.functions[4] = functions & 1;
  // At 14 steps the running codes are even, which leaves the lowest bit for the light, F0.
  if (fourteen && l.functions[4]) code |= 1;
  l.code = static_cast<uint8_t>(code);
  l.told = true;
  return code;
}

void Layout::refuse(int address) {
  if (address > 0 && address < locos) locos_[address].refused = true;
}

std::vector<std::string> Layout::accept(int address) {
  if (address <= 0 || address >= locos || !locos_[address].refused) return {};
  // Cleared first, so the functions held back while the station refused the locomotive are handed
  // out once.
  locos_[address].refused = false;
  return functions(address);
}

std::optional<std::vector<std::string>> Layout::command(const Regs& r) {
  // No value means the call is not valid; an empty list means it was taken but there is nothing to
  // send.
  switch (r.ah()) {
    case 0x00:
      if (r.al() > 2) return std::nullopt;
      mode_ = r.al();
      return power();
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x1F:
      return locomotive(r);
    case 0x21:
      if (r.bx > 511 || r.cl() > 7 || r.al() > 1) return std::nullopt;
      // The decoder's output pair is cl >> 1 and the side within it cl & 1: bx 9, cl 5, al 1
      // becomes "<a 9 2 1 1>".
      if (release.onepacket())
        return std::vector<std::string>{line("a", {r.bx, r.cl() >> 1, r.cl() & 1, r.al()})};
      // The 3-argument form sends the activate packet only: a deactivate has none.
      if (r.al() == 0) return std::vector<std::string>{};
      return std::vector<std::string>{line("a", {r.bx, r.cl() >> 1, r.cl() & 1})};
    case 0x3C:
      // Cab 0 would be every decoder on the main track.
      if (r.cl() == 0 || r.bx > 1023) return std::nullopt;
      // bx counts from 0 and CVs from 1, so bx 28 writes CV 29.
      return std::vector<std::string>{line("w", {r.cl(), r.bx + 1, r.al()})};
    default:
      return std::nullopt;
  }
}

// Address 0 is the broadcast to every locomotive, which the station has no cab for:
// of what is sent to it, only the emergency stop (code 2, at 14 steps also 3) reaches
// the track, as the station's own stop of every locomotive.
std::vector<std::string> Layout::broadcast(const Regs& r) {
  if (r.ah() == 0x0C && (r.al() & 0x1E) == 2) return {"<!>"};
  return {};
}

// A locomotive that is not registered keeps what it is told without reaching the
// track, so that the station refreshes only the locomotives under control.
std::optional<std::vector<std::string>> Layout::locomotive(const Regs& r) {
  const int a = r.bl();
  if (a >= locos) return std::nullopt;
  if (a == 0) return broadcast(r);
  Loco& l = locos_[a];
  std::vector<std::string> lines;
  switch (r.ah()) {
    case 0x0A:
      l.registered = true;
      return lines;
    case 0x0B:
      // Speed code and direction survive; the functions and the told, refused and registered marks
      // fall back to their defaults. The line goes out even for a locomotive that was not
      // registered.
      l = Loco{.code = l.code, .forward = l.forward};
      return std::vector<std::string>{line("-", {a})};
    case 0x0C:
      if (r.al() > 31) return std::nullopt;
      l.code = r.al();
      l.told = true;
      lines.push_back(speed(a));
      // At 14 steps the light travels in the speed code, but the station takes it as a function:
      // code 17 with the light off gives the speed line and then "<F 3 0 1>" for locomotive 3.
      if (isfourteen(a) && l.functions[4] != (l.code & 1)) {
        l.functions[4] = l.code & 1;
        if (!l.refused) lines.push_back(line("F", {a, 0, l.functions[4]}));
      }
      break;
    case 0x0D:
      l.forward = r.al() != 0;
      l.told = true;
      lines.push_back(speed(a));
      break;
    default:
      if (r.cl() > 4) return std::nullopt;
      l.functions[r.cl()] = r.al() != 0;
      // A refused locomotive still has the function stored above, and accept() sends it later.
      if (!l.refused) lines.push_back(line("F", {a, r.cl() == 4 ? 0 : r.cl() + 1, r.al() != 0}));
  }
  // Only the lines are dropped; the changes to l stay.
  if (!l.registered) lines.clear();
  return lines;
}

std::vector<std::string> Layout::replay() const {
  std::vector<std::string> lines;
  for (int a = 1; a < locos; ++a) {
    if (!locos_[a].registered) continue;
    // A refused locomotive gets its speed line too; just its functions are held back.
    if (locos_[a].told) lines.push_back(speed(a));
    if (locos_[a].refused) continue;  // its functions follow once the station takes it
    for (const std::string& f : functions(a)) lines.push_back(f);
  }
  return lines;
}

std::string programline(const station::CvCall& c) {
  using Kind = station::CvCall::Kind;
  switch (c.kind) {
    case Kind::write:
      // The two zeros are callback numbers, which come back in the reply and are stripped in
      // programanswer().
      return line("W", {c.cv, c.value, 0, 0});
    case Kind::verify:
      return line("V", {c.cv, c.value});
    case Kind::scan:
      return line("R", {c.cv, 0, 0});
    default:
      return "";
  }
}

char replyform(const station::CvCall& c) {
  using Kind = station::CvCall::Kind;
  return c.kind == Kind::verify ? 'v' : 'r';
}

std::optional<std::pair<int, long>> programanswer(const Reply& r, char reply) {
  if (r.op != reply || r.args.size() != 2) return std::nullopt;
  // "<r0|0|29 6>" arrives as the words "0|0|29" and "6" and gives CV 29 with value 6. Negative
  // values are passed on to the caller.
  std::string cv = r.args[0];
  // "0|0|cv": our callback numbers, then the CV.
  if (reply == 'r' && cv.starts_with("0|0|")) cv = cv.substr(4);
  const auto n = number(cv, 1, 1024);
  const auto value = number(r.args[1], INT_MIN, INT_MAX);
  if (!n || !value) return std::nullopt;
  return std::pair{static_cast<int>(*n), *value};
}

}  // namespace dccex
