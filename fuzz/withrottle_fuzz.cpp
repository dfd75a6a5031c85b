// Phones: the input is the lines of up to 20 phones, with connects, disconnects,
// heartbeats and time where a byte says so, through the server, the protocol parser and
// the phones' mapping onto the tables inside the operate loop on the sim station. Each
// phone connects to the server's listener on loopback, as a phone on the network does.
//
// The input: bytes go to the current phone as they stand. A 0 byte makes the next byte
// an event, its top three bits the kind and the low five a phone (mod 20) or a count:
//   0 the phone becomes the current one      1 it disconnects (31: the operator quits)
//   2 it sends a heartbeat                   3 n+1 passes go by
//   4 n+1 seconds go by                      5 it closes its sending half
//   6 it stops reading (30: one more phone connects while the process has no
//     descriptor left)                       7 a 0 byte for the current phone
//
// Checked: indexes and values in the tables stay in range, only free hand throttles are
// held; once every phone has gone, each hand throttle and its panel row are as before,
// and no locomotive is left parked or untied; a phone that reads what it is sent is
// closed only when it quits, found no room or fell silent; a phone that says only what
// the protocol ignores hears nothing of its own (but for the throttles it takes over
// with another phone's device id); each locomotive a phone that reads and has not quit
// alone holds does what its lines said, once the loop has run them: it stands after the
// phone's last stop of its throttle (also one queued behind an acquire), runs at the phone's last
// speed on its throttle's scale, and runs the way the phone last turned it, each of a consist its
// own way; every phone that reads hears the server, and is answered each locomotive it asked for
// (held, in use, or why not) and told each one it let go of; with no descriptor left the server
// does not wake for a connection it cannot take, and the setup file can still be saved; and when
// the phones only drove, the setup file after quit has the same bytes as after a run without them,
// but for the speed of a locomotive let go of that stands (until its throttle moves, or that was
// parked while a phone held its throttle) and the flag that has the panel drawn whole.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

#include "harness.h"
#include "operate/locoupdate.h"
#include "operate/loop.h"
#include "operate/remote.h"
#include "state/image.h"
#include "state/setupfile.h"
#include "state/tables.h"
#include "withrottle/phones.h"

namespace {

using withrottle::Command;
using withrottle::parseline;

constexpr int MAXPHONES = 20;  // beyond the server's places, so that some find none
constexpr int PASSMS = 5;      // the clock between two passes
constexpr int QUITNOW = 31;    // the disconnect that is the operator's quit
constexpr int SETTLED = 4;     // polls until the plugged-in throttle has its speed
constexpr int SETTLE = 200;    // kbhit calls to wait for the phones' steps at the end
constexpr int EXHAUST = 30;  // the event of kind 6 that is no phone's
constexpr int64_t LOSTMS = 3 * 10000;   // silence after which the server may close a phone
constexpr int MANYASKS = 48;  // lines that wait for a pass: beyond, the oldest may go

struct Event {
  int kind = -1;  // -1: data; else the kind of the event byte
  int n = 0;
  std::string data;
};

std::vector<Event> events(std::string_view input) {
  std::vector<Event> list;
  for (size_t i = 0; i < input.size(); ++i) {
    const uint8_t b = uint8_t(input[i]);
    if (b == 0 && i + 1 < input.size()) {
      const uint8_t e = uint8_t(input[++i]);
      if (e >> 5 == 7) {
        if (list.empty() || list.back().kind != -1) list.push_back({});
        list.back().data += '\0';
      } else {
        list.push_back({e >> 5, e & 31, {}});
      }
      continue;
    }
    if (list.empty() || list.back().kind != -1) list.push_back({});
    list.back().data += char(b);
  }
  return list;
}

// What a line does, as far as the checks care.
bool answerless(const Command& cmd) {
  return cmd.kind == Command::ignored || cmd.kind == Command::deviceid ||
         cmd.kind == Command::heartbeat || cmd.kind == Command::heartbeatoff;
}

// The protocol parser on its own: what it takes from a line stays within the line.
void checkparse(std::string_view line, const Command& cmd) {
  switch (cmd.kind) {
    case Command::acquire:
    case Command::steal:
    case Command::release:
    case Command::action: {
      FUZZ_CHECK(line[0] == 'M' && cmd.key == line[1]);
      FUZZ_CHECK(line.substr(3, cmd.target.size()) == cmd.target);
      const withrottle::Action a = withrottle::parseaction(cmd.arg);
      // Any negative speed is an emergency stop, as phones send it ("V-1").
      if (a.kind == withrottle::Action::speed) FUZZ_CHECK(a.value <= 126);
      if (a.kind == withrottle::Action::function || a.kind == withrottle::Action::force)
        FUZZ_CHECK(a.value == 0 || a.value == 1);
      break;
    }
    case Command::power:
      FUZZ_CHECK(cmd.op == '0' || cmd.op == '1');
      break;
    case Command::turnout:
      FUZZ_CHECK(cmd.op == 'C' || cmd.op == 'T' || cmd.op == '2');
      break;
    default:
      break;
  }
}

using Lines = std::vector<std::string>;

// A throttle line about one locomotive, as the protocol writes it: "M", the throttle
// key, "+" acquire, "-" release or "S" in use, the address ("S3", "L3"; "*" all of the
// throttle's), "<;>" and the rest. The locomotive is 1-127, 0 for "*".
struct About {
  char key = 0, op = 0;
  int loco = 0;
};

// An address "S3" or "L3" of 1-127.
std::optional<int> address(std::string_view text) {
  if (text.size() < 2 || text.size() > 4 || (text[0] != 'S' && text[0] != 'L')) return std::nullopt;
  int loco = 0;
  for (const char ch : text.substr(1)) {
    if (ch < '0' || ch > '9') return std::nullopt;
    loco = loco * 10 + (ch - '0');
  }
  if (loco < 1 || loco > 127) return std::nullopt;
  return loco;
}

// The locomotive of a long address: none of the console's, whose addresses are short.
constexpr int LONG = -2;

std::optional<About> about(std::string_view line) {
  const size_t end = line.find("<;>");
  if (line.size() < 4 || line[0] != 'M' || end == std::string_view::npos) return std::nullopt;
  const std::string_view target = line.substr(3, end - 3);
  if (target == "*") return About{line[1], line[2], 0};
  const auto loco = address(target);
  if (!loco) return std::nullopt;
  return About{line[1], line[2], target[0] == 'L' ? LONG : *loco};
}

// An acquire or a release that a phone said, and how many lines it had heard by then.
struct Ask {
  About what;
  size_t heardat;
};

// An acquire names its locomotive twice, before the "<;>" and after it (there an
// address, or "E" and a roster name; ROSTER: whichever it names); a release before it.
constexpr int ROSTER = -1;

std::optional<About> asked(std::string_view line) {
  const size_t end = line.find("<;>");
  if (line.size() < 4 || line[0] != 'M' || end == std::string_view::npos) return std::nullopt;
  if (line[2] == '-') return about(line);
  const auto target = about(line);
  if (!target || target->op != '+' || target->loco == 0) return std::nullopt;
  const std::string_view named = line.substr(end + 3);
  if (named.starts_with("E")) return About{line[1], '+', ROSTER};
  if (address(named) != address(line.substr(3, end - 3))) return std::nullopt;
  return target;
}

// Whether the phone held the locomotive after its first n lines heard, by what it was
// told (held, let go).
bool heldafter(const Lines& lines, size_t n, char key, int loco) {
  bool held = false;
  for (size_t i = 0; i < n && i < lines.size(); ++i) {
    const auto a = about(lines[i]);
    if (a && a->key == key && a->loco == loco && (a->op == '+' || a->op == '-')) held = a->op == '+';
  }
  return held;
}

// A throttle line a phone said, as the model of what it does to the locomotives needs
// it: which throttle and locomotive (0 for "*"), what it asks, and what the phone knew
// when it said it.
struct Said {
  enum Kind { acquire, release, speed, stop, direction } kind;
  char key = 0;
  int loco = 0;
  int value = 0;           // the speed, or 1 forward
  size_t heardat = 0;      // lines heard by then
  int step = 0;            // phone steps of the loop run by then
  bool acquiring = false;  // an acquire of the same throttle was not yet answered
  bool trackoff = false;   // the console was in an emergency
  int emergencies = 0;     // emergencies of the console by then
  int64_t at = 0;          // ms of the clock
};

// Whether a throttle line lets that locomotive go: its release, or that of all.
bool releases(const Said& t, int loco) {
  return t.kind == Said::release && (t.loco == 0 || t.loco == loco);
}

// What a throttle line asks of its locomotives, if it is one the model follows.
std::optional<Said> throttlesaid(std::string_view line) {
  const auto a = about(line);
  if (!a) return std::nullopt;
  Said s{Said::acquire, a->key, a->loco};
  const std::string_view rest = line.substr(line.find("<;>") + 3);
  if (a->op == '+' || a->op == 'S') return a->loco ? std::optional<Said>(s) : std::nullopt;
  if (a->op == '-') {
    s.kind = Said::release;
    return s;
  }
  if (a->op != 'A') return std::nullopt;
  const withrottle::Action act = withrottle::parseaction(rest);
  switch (act.kind) {
    case withrottle::Action::speed:  // a negative speed is an emergency stop
      s.kind = act.value > 0 ? Said::speed : Said::stop;
      s.value = act.value;
      return s;
    case withrottle::Action::estop:
    case withrottle::Action::idle:
      s.kind = Said::stop;
      return s;
    case withrottle::Action::direction:
      s.kind = Said::direction;
      s.value = act.value != 0;
      return s;
    default:
      return std::nullopt;
  }
}

// A device id as the console compares it: its printable ASCII, the first 64 of them,
// so that bytes no phone sends in an id cannot tell two phones apart; one with none of
// them is no id.
std::string keptid(std::string_view said) {
  constexpr size_t IDLENGTH = 64;
  std::string id;
  for (char ch : said)
    if (ch >= ' ' && ch <= '~' && id.size() < IDLENGTH) id += ch;
  return id;
}

// One phone: our end of its connection, and what it said and heard.
struct Phone {
  int fd = -1;
  bool refused = false;  // no room on the server
  bool quit = false;     // said Q
  bool halfclosed = false;
  bool deaf = false;
  bool silent = true;  // said only what the protocol ignores
  bool panel = false;  // said a P line (power, turnout, route)
  bool identified = false;  // said its device id, which may take over an older phone
  int waiting = 0;     // lines said that wait for the loop's pass
  int64_t lastsaid = 0;  // ms of the clock at its last whole line, which the server hears
  int64_t saying = 0;    // ms of the clock now, while it says something
  bool fellsilent = false;  // said nothing for a while, once
  std::string said;    // the line being said
  std::string out;     // bytes not yet taken by the socket
  std::string heard;   // the line being heard
  Lines lines;         // every line heard
  std::vector<Ask> asks;
  std::vector<Said> saids;       // its throttle lines, in order
  std::vector<std::string> ids;  // the device ids it said
  bool monitored = false;        // said *+: its trains may be stopped for silence
  bool heir = false;             // said the device id of another phone: takes its throttles
  int step = 0;                  // phone steps of the loop run now, while it says something
  bool trackoff = false;         // the console is in an emergency now
  int emergencies = 0;           // emergencies of the console so far
  int64_t gapfrom = -1;          // ms of its last line before a silence of a heartbeat period
  bool gone() const { return fd < 0; }

  void classify(std::string_view line, bool whole) {
    if (line.empty()) return;
    const Command cmd = parseline(line);
    if (whole) checkparse(line, cmd);
    silent = silent && answerless(cmd);
    quit = quit || cmd.kind == Command::quit;
    panel = panel || line[0] == 'P';
    if (!whole || line.size() > withrottle::Server::MAXLINE) return;  // the server drops it
    fellsilent = fellsilent || saying - lastsaid > LOSTMS;
    if (saying - lastsaid > remote::Sessions::PERIODMS) gapfrom = lastsaid;
    lastsaid = saying;
    identified = identified || line.starts_with("HU");
    if (line.starts_with("HU"))
      if (std::string id = keptid(line.substr(2)); !id.empty()) ids.push_back(id);
    monitored = monitored || line == "*+";
    if (auto t = throttlesaid(line)) {
      t->heardat = lines.size();
      t->step = step;
      t->trackoff = trackoff;
      t->emergencies = emergencies;
      t->at = saying;
      t->acquiring = pendingacquire(t->key);
      saids.push_back(*t);
    }
    if (line[0] == 'P' || (line.size() > 2 && line[0] == 'M' && line[2] == '+')) ++waiting;
    // An acquire of a locomotive it holds already needs no answer.
    const auto ask = asked(line);
    if (ask && (ask->op == '-' || !heldafter(lines, lines.size(), ask->key, ask->loco)))
      asks.push_back({*ask, lines.size()});
  }
  // Lines end at CR or LF, as the server cuts them. The line not yet ended counts as
  // said already, which only makes the checks below more lenient.
  void say(std::string_view bytes, int64_t now) {
    saying = now;
    out += bytes;
    for (char ch : bytes) {
      if (ch == '\r' || ch == '\n') {
        classify(said, true);
        said.clear();
      } else {
        said += ch;
      }
    }
    classify(said, false);
  }
  void flush() {
    while (!gone() && !out.empty()) {
      const ssize_t n = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      out.erase(0, size_t(n));
    }
  }
  void hangup() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  // Whether the server may have closed this phone, besides quit and no room: it said
  // nothing for three heartbeat periods, or said who it is (a newer phone of the same
  // device takes over).
  bool maybeclosed(int64_t now) const {
    return fellsilent || now - lastsaid > LOSTMS || identified;
  }
  // Reads what the server sent. A phone that reads is closed by the server only when
  // it quit, found no room, fell silent or was taken over: nothing else it says may
  // make its output grow past what the server keeps for it.
  void listen(int64_t now) {
    if (gone() || deaf) return;
    char buffer[65536];
    for (;;) {
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n < 0) return;
      if (n == 0) {
        FUZZ_CHECK(refused || quit || halfclosed || maybeclosed(now));
        hangup();
        return;
      }
      for (ssize_t i = 0; i < n; ++i) {
        if (buffer[i] != '\n') {
          heard += buffer[i];
          continue;
        }
        refused = refused || heard.starts_with("HMNo room:");
        if (silent) checksilence();
        lines.push_back(heard);
        heard.clear();
      }
    }
  }
  // Whether an acquire of the throttle key that it said is not answered yet.
  bool pendingacquire(char key) const {
    for (const Said& t : saids) {
      if (t.kind != Said::acquire || t.key != key) continue;
      if (!answeredafter(t.heardat, key, t.loco)) return true;
    }
    return false;
  }
  // Whether it heard an answer about the locomotive of that throttle after n lines: held,
  // in use, or a refusal of an acquire.
  bool answeredafter(size_t n, char key, int loco) const {
    static constexpr std::array<std::string_view, 4> refusals = {
        "HMAddress", "HMLong address", "HMNo free throttle", "HMNo locomotive"};
    for (size_t i = n; i < lines.size(); ++i) {
      if (std::any_of(refusals.begin(), refusals.end(),
                      [&](std::string_view r) { return lines[i].starts_with(r); }))
        return true;
      const auto a = about(lines[i]);
      if (a && a->key == key && a->loco == loco && (a->op == '+' || a->op == 'S')) return true;
    }
    return false;
  }
  // Every locomotive it was told it holds.
  std::bitset<NLOCOS> held() const {
    std::bitset<NLOCOS> all;
    for (const std::string& line : lines)
      if (const auto a = about(line); a && a->op == '+' && a->loco > 0) all[size_t(a->loco)] = true;
    return all;
  }
  // What it holds now, by what it heard: locomotive and throttle key.
  std::vector<std::pair<int, char>> holdings() const {
    std::map<std::pair<int, char>, bool> held;
    for (const std::string& line : lines) {
      const auto a = about(line);
      if (a && a->loco && (a->op == '+' || a->op == '-')) held[{a->loco, a->key}] = a->op == '+';
      if (a && !a->loco && a->op == '-')
        for (auto& [which, on] : held)
          if (which.second == a->key) on = false;
    }
    std::vector<std::pair<int, char>> list;
    for (const auto& [which, on] : held)
      if (on) list.push_back(which);
    return list;
  }
  // The answers to what it asked of its locomotives, as far as it heard them.
  void checkanswers() const;
  // A phone that said nothing the protocol knows hears only what every phone hears:
  // the information block and the news of the track, turnouts and routes.
  void checksilence() const {
    static constexpr std::array<std::string_view, 11> told = {
        "VN", "HT", "Ht", "RL", "PPA", "PTT", "PTL", "PTA", "PRT", "PRL", "PRA"};
    const bool common = heard == "*10" || std::any_of(told.begin(), told.end(), [&](auto p) {
                          return heard.compare(0, p.size(), p) == 0;
                        });
    // A phone that said the device id of another takes over its throttles, and hears
    // them as its own.
    const bool inherited = heir && heard.starts_with("M");
    FUZZ_CHECK(common || inherited || (refused && heard.compare(0, 10, "HMNo room:") == 0));
  }
};

// The last acquire or release of each locomotive has its answer: an acquire heard as
// held, in use or a message why not; a release of a held locomotive heard as let go.
void Phone::checkanswers() const {
  for (size_t k = 0; k < asks.size(); ++k) {
    const Ask& ask = asks[k];
    const auto later = std::find_if(asks.begin() + long(k) + 1, asks.end(), [&](const Ask& o) {
      return o.what.key == ask.what.key && (o.what.loco == ask.what.loco || o.what.loco == 0);
    });
    if (later != asks.end()) continue;
    const auto answered = [&](int loco, auto&& fits) {
      for (size_t i = ask.heardat; i < lines.size(); ++i) {
        const auto a = about(lines[i]);
        if (fits(lines[i], a) && (!a || loco == ROSTER || a->loco == loco)) return true;
      }
      return false;
    };
    if (ask.what.op == '+') {
      FUZZ_CHECK(answered(ask.what.loco, [&](const std::string& line, const auto& a) {
        return line.starts_with("HM") || (a && a->key == ask.what.key && (a->op == '+' || a->op == 'S'));
      }));
      continue;
    }
    for (int loco = 1; loco <= 127; ++loco) {
      if (ask.what.loco != 0 && loco != ask.what.loco) continue;
      if (!heldafter(lines, ask.heardat, ask.what.key, loco)) continue;
      FUZZ_CHECK(answered(loco, [&](const std::string&, const auto& a) {
        return a && a->key == ask.what.key && a->op == '-';
      }));
    }
  }
}

// Counts the phone steps the loop runs.
class Counted : public Remote {
 public:
  explicit Counted(Remote& inner) : inner_(inner) {}
  void step() override {
    inner_.step();
    ++steps;
  }
  bool holds(int i) const override { return inner_.holds(i); }
  bool trackasked() override { return inner_.trackasked(); }
  void quit() override { inner_.quit(); }
  int steps = 0;

 private:
  Remote& inner_;
};

// The fields of a hand throttle's record that a phone drives.
bool samethrottle(const thinfo& a, const thinfo& b) {
  return a.active == b.active && a.speed == b.speed && a.lspeed == b.lspeed &&
         a.keyflag == b.keyflag && a.lastkey == b.lastkey && a.dir == b.dir &&
         a.lastkeytime == b.lastkeytime && a.nkeys == b.nkeys && a.spmode == b.spmode &&
         std::equal(std::begin(a.flags), std::end(a.flags), std::begin(b.flags));
}

bool sameloco(const trinfo& a, const trinfo& b) {
  return a.active == b.active && a.throttle == b.throttle && a.dir == b.dir &&
         std::equal(std::begin(a.flags), std::end(a.flags), std::begin(b.flags));
}

// The tables and the panel, as far as the checks compare them.
struct Picture {
  std::array<thinfo, NINPUTS> hands;
  std::array<trinfo, NLOCOS> records;
  std::array<std::string, NINPUTS> rows;  // of hand throttles 1-8
  bool emergency = false;

  static Picture take(const platform::Screen& screen) {
    Picture p;
    std::copy(throttle, throttle + NINPUTS, p.hands.begin());
    std::copy(locos, locos + NLOCOS, p.records.begin());
    for (int i = 0; i < NINPUTS; ++i) p.rows[size_t(i)] = screen.row(17 + i);
    p.emergency = c.emergency;
    return p;
  }
};

void checktables(const Remote* phones) {
  for (const trinfo& l : locos) {
    FUZZ_CHECK(l.throttle >= -2 && l.throttle < NTHROTTLES);  // -1 untied, -2 parked
    FUZZ_CHECK(l.speed >= 0 && l.speed <= 31);
    for (int8_t f : l.flags) FUZZ_CHECK(f >= 0 && f <= 2);
  }
  for (int i = 0; i < NTHROTTLES; ++i) {
    const thinfo& t = throttle[i];
    FUZZ_CHECK(t.speed >= 0 && t.speed <= 31);
    for (int8_t f : t.flags) FUZZ_CHECK(f >= 0 && f <= 2);
    if (phones && phones->holds(i))
      FUZZ_CHECK(i < NINPUTS && t.type != TYPE_B && (i == 0 || throttle[i - 1].type != TYPE_B));
  }
  FUZZ_CHECK(functhrottle >= -1 && functhrottle < NTHROTTLES);
  FUZZ_CHECK(funcpos >= 0 && funcpos < 5);
}

// A layout worth taking throttles from: locomotives on hand throttle 1 (unplugged, so
// a phone may take it and park them), one on the keyboard and one on the plugged-in
// throttle 5 (a phone must steal those), a type B throttle 3, and a route.
void layout(fuzz::Console& console) {
  locos[3].active = 1;
  locos[3].throttle = 0;
  locos[7].active = 1;
  locos[7].throttle = 0;
  locos[7].inv = 1;
  locos[5].active = 1;
  locos[5].throttle = KEYBOARD;
  locos[5].speed = 10;
  locos[9].active = 1;
  locos[9].throttle = 4;
  locos[9].spmode = 1;
  throttle[2].type = TYPE_B;
  console.gameport.setreading(4, 100);
  fuzz::writefile("yard.rot", "s1+\nw500\ns2-\n");
}

std::string setupbytes() {
  std::ifstream in(fuzz::workdir() + "/vurida.CFG", std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The descriptors the process may still open, all taken, and given back.
class Descriptors {
 public:
  ~Descriptors() { free(); }
  void exhaust() {
    if (!taken_.empty()) return;
    getrlimit(RLIMIT_NOFILE, &limit_);
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
      highest = std::max(highest, std::atoi(entry.path().filename().c_str()));
    rlimit fewer = limit_;
    fewer.rlim_cur = std::min<rlim_t>(limit_.rlim_cur, rlim_t(highest) + 1);
    setrlimit(RLIMIT_NOFILE, &fewer);
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken_.push_back(fd);
    FUZZ_CHECK(errno == EMFILE);
  }
  void free() {
    if (taken_.empty()) return;
    for (int fd : taken_) close(fd);
    taken_.clear();
    setrlimit(RLIMIT_NOFILE, &limit_);
  }

 private:
  std::vector<int> taken_;
  rlimit limit_{};
};

// Whether fd is a listening socket on port.
bool listener(int fd, int port) {
  int on = 0;
  socklen_t length = sizeof on;
  sockaddr_in a{};
  socklen_t alength = sizeof a;
  return getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &on, &length) == 0 && on &&
         getsockname(fd, reinterpret_cast<sockaddr*>(&a), &alength) == 0 &&
         a.sin_family == AF_INET && ntohs(a.sin_port) == port;
}

// The operate loop's keyboard: it has no keys; each poll plays the next event of the
// phones (after the first polls, which let the tables settle), and the clock moves a pass.
class Script : public platform::Keyboard {
 public:
  Script(fuzz::Console& console, withrottle::Phones& server, Counted& counted,
         std::vector<Event> script)
      : console_(console), server_(server), counted_(counted), script_(std::move(script)) {}
  ~Script() override {
    for (Phone& p : phones_) p.hangup();
  }

  bool kbhit() override;
  int getch() override { throw fuzz::InputEnd{}; }

  std::vector<int> advances;  // the clock's move at each poll
  bool panel = false;         // some phone said a P line
  // The locomotives that some phone was told it holds.
  std::bitset<NLOCOS> everheld() const {
    std::bitset<NLOCOS> held = held_;
    for (const Phone& p : phones_) held |= p.held();
    return held;
  }

 private:
  Phone& connect(int n);
  void play(const Event& e);
  void says(Phone& p, std::string_view bytes);
  bool takenover(size_t n) const;
  void checkmodel();
  void checkspeed(const Phone& p, int loco, char key) const;
  void checkdirection(const Phone& p, int loco, char key) const;
  void outofdescriptors();
  bool drained();
  void end();

  fuzz::Console& console_;
  withrottle::Phones& server_;
  Counted& counted_;
  std::vector<Event> script_;
  size_t next_ = 0;
  std::array<Phone, MAXPHONES> phones_;
  int current_ = 0;
  Picture before_;
  int drainat_ = -1;   // the poll at which the script ended
  int closedat_ = -1;  // the poll at which every phone hung up
  int steps_ = 0;      // the phone steps run by then
  Descriptors descriptors_;
  std::bitset<NLOCOS> held_;  // by phones that have gone
  int emergencies_ = 0;       // of the console, as the polls saw them begin
  bool inemergency_ = false;
};

bool Script::kbhit() {
  const int poll = int(advances.size());
  int move = PASSMS;
  const bool playing = poll > SETTLED;
  if (playing && next_ < script_.size() && script_[next_].kind == 4)
    move = (script_[next_].n + 1) * 1000;
  console_.clock.advance(move);
  advances.push_back(move);
  for (Phone& p : phones_) {
    p.flush();
    p.listen(console_.clock.epochms());
  }
  checktables(&counted_);
  emergencies_ += c.emergency && !inemergency_;
  inemergency_ = c.emergency;
  checkmodel();
  console_.checkscreen();
  if (poll == SETTLED) before_ = Picture::take(console_.screen);
  if (playing) {
    if (next_ < script_.size())
      play(script_[next_++]);
    else
      end();
  }
  return false;
}

// A phone on the network: the server takes it at its next serve. With no descriptor
// left there is no phone.
Phone& Script::connect(int n) {
  Phone& p = phones_[size_t(n % MAXPHONES)];
  if (!p.gone()) return p;
  held_ |= p.held();
  p = Phone();
  p.lastsaid = console_.clock.epochms();
  p.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (p.gone()) return p;
  // Each line goes out as it is said: the loop runs on the test clock, faster than a
  // delayed acknowledgement would let a second small write through.
  const int one = 1;
  setsockopt(p.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(server_.port()));
  if (::connect(p.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS)
    p.hangup();
  return p;
}

// One more phone connects as the descriptors run out: the server must not wake for it
// again and again, and the setup file can still be saved. The descriptors are given
// back at once: the sanitizers need some for their own checks. The phone, refused or
// taken, hears the server.
void Script::outofdescriptors() {
  const auto free = std::find_if(phones_.begin(), phones_.end(), [](const Phone& p) { return p.gone(); });
  if (free != phones_.end()) connect(int(free - phones_.begin()));
  descriptors_.exhaust();
  platform::servewaiters();
  platform::servewaiters();
  std::vector<pollfd> fds = platform::waiterfds();
  for (pollfd& p : fds) p.events = POLLIN;
  poll(fds.data(), fds.size(), 0);
  for (const pollfd& p : fds)
    if (listener(p.fd, server_.port())) FUZZ_CHECK(!(p.revents & POLLIN));
  std::string why;
  FUZZ_CHECK(savesetup(fuzz::workdir() + "/vurida.CFG", why));
  descriptors_.free();
}

void Script::play(const Event& e) {
  Phone& phone = phones_[size_t(e.n % MAXPHONES)];
  switch (e.kind) {
    case -1: {
      Phone& p = connect(current_);
      says(p, e.data);
      panel = panel || p.panel;
      p.flush();
      break;
    }
    case 0:
      current_ = e.n % MAXPHONES;
      connect(current_);
      break;
    case 1:
      if (e.n == QUITNOW) throw fuzz::InputEnd{};
      phone.hangup();
      break;
    case 2:
      says(connect(e.n), "*\n");
      break;
    case 3:  // the rest of the passes go by as events of their own
      if (e.n > 0) script_.insert(script_.begin() + long(next_), {3, e.n - 1, {}});
      break;
    case 5:
      if (!phone.gone() && !phone.halfclosed) {
        phone.flush();
        shutdown(phone.fd, SHUT_WR);
        phone.halfclosed = true;
      }
      break;
    case 6:
      if (e.n == EXHAUST)
        outofdescriptors();
      else
        phone.deaf = true;
      break;
    default:
      break;
  }
}

// A phone says something, knowing what the console is doing; one that says the device
// id of another takes over that one's throttles.
void Script::says(Phone& p, std::string_view bytes) {
  p.step = counted_.steps;
  p.trackoff = c.emergency;
  p.emergencies = emergencies_;
  p.say(bytes, console_.clock.epochms());
  for (const Phone& other : phones_)
    if (&other != &p && std::any_of(p.ids.begin(), p.ids.end(), [&](const std::string& id) {
          return std::find(other.ids.begin(), other.ids.end(), id) != other.ids.end();
        }))
      p.heir = true;
}

// Whether another phone has said the same device id: it may hold this one's throttles.
bool Script::takenover(size_t n) const {
  const Phone& p = phones_[n];
  for (size_t m = 0; m < phones_.size(); ++m)
    if (m != n && std::any_of(p.ids.begin(), p.ids.end(), [&](const std::string& id) {
          return std::find(phones_[m].ids.begin(), phones_[m].ids.end(), id) !=
                 phones_[m].ids.end();
        }))
      return true;
  return false;
}

// What the phones' lines did to the locomotives they hold, once the loop has run them:
// a throttle that a phone stopped last stands, one it set to a speed runs at it on its
// throttle's scale, and a locomotive runs the way the phone turned it, each of a
// consist its own way. A locomotive that another phone also says it holds is left out.
void Script::checkmodel() {
  std::array<std::vector<std::pair<int, char>>, MAXPHONES> held;
  for (size_t n = 0; n < phones_.size(); ++n)
    if (!phones_[n].gone()) held[n] = phones_[n].holdings();
  for (size_t n = 0; n < phones_.size(); ++n) {
    const Phone& p = phones_[n];
    // One that said Q has let go of all it held, untold: its locomotives are checked
    // at the end with those of every phone gone. One that no longer reads does not know
    // what it holds: what it let go of, or another phone or key of its own took from it,
    // is told to it unheard.
    if (p.gone() || p.quit || p.deaf || p.heir || takenover(n)) continue;
    for (const auto& [locomotive, key] : held[n]) {
      const int loco = locomotive;
      const bool elsewhere = std::any_of(held.begin(), held.end(), [&](const auto& other) {
        return &other != &held[n] && std::any_of(other.begin(), other.end(),
                                                 [&](const auto& h) { return h.first == loco; });
      });
      if (elsewhere) continue;
      checkspeed(p, loco, key);
      checkdirection(p, loco, key);
    }
  }
}

// The speed code of a phone's speed 1-126 on the throttle's scale (1: 14 steps, else 28),
// read from the protocol: the 126 steps spread evenly over the decoder's, 126 its top.
int modelcode(int v, int spmode) {
  const int steps = spmode == 1 ? 14 : 28;
  const int step = std::max(1, (v * steps + 125) / 126);
  return spmode == 1 ? (step + 1) * 2 : step + 3;
}

void Script::checkspeed(const Phone& p, int loco, char key) const {
  const Said* last = nullptr;
  bool acquiredsince = false;  // an acquire after it may take a locomotive's own speed
  bool releasedsince = false;  // a release after it stops the locomotive before it is told
  for (const Said& t : p.saids) {
    if (t.key != key) continue;
    if (t.kind == Said::speed || t.kind == Said::stop) {
      last = &t;
      acquiredsince = false;
    }
    acquiredsince = acquiredsince || (last && t.kind == Said::acquire);
    releasedsince = releasedsince || (last && releases(t, loco));
  }
  if (!last || acquiredsince || releasedsince || counted_.steps < last->step + 2) return;
  const auto held = [&](int which) { return heldafter(p.lines, p.lines.size(), key, which); };
  if (last->loco != 0 && last->loco != loco && !held(last->loco)) return;  // no effect, or later
  const int code = locos[loco].speed;
  if (last->kind == Said::stop) {  // queued behind an acquire or not, the stop stands
    FUZZ_CHECK(code == 0 || code == 2);
    return;
  }
  const bool direct = !last->acquiring && heldafter(p.lines, last->heardat, key, loco) &&
                      (last->loco == 0 || heldafter(p.lines, last->heardat, key, last->loco));
  // A phone whose heartbeat is watched is stopped after a period of silence.
  const int64_t now = console_.clock.epochms();
  const bool quiet =
      p.monitored && (p.gapfrom >= last->at || now - p.lastsaid > remote::Sessions::PERIODMS);
  if (!direct || last->trackoff || last->emergencies != emergencies_ || c.emergency || quiet)
    return;
  const int tied = locos[loco].throttle;  // a locomotive that runs for a phone is tied
  FUZZ_CHECK(tied >= 0 && tied < NTHROTTLES);
  FUZZ_CHECK(code == modelcode(last->value, throttle[tied].spmode));
}

void Script::checkdirection(const Phone& p, int loco, char key) const {
  const Said* last = nullptr;
  bool acquiredsince = false;  // an acquire of it takes the way it runs then
  bool releasedsince = false;  // a release of it gives it back its own way at once
  for (const Said& t : p.saids) {
    if (t.key != key) continue;
    if (t.kind == Said::direction && (t.loco == 0 || t.loco == loco)) {
      last = &t;
      acquiredsince = false;
    }
    acquiredsince = acquiredsince || (last && t.kind == Said::acquire && t.loco == loco);
    releasedsince = releasedsince || (last && releases(t, loco));
  }
  if (!last || acquiredsince || releasedsince || counted_.steps < last->step + 2) return;
  if (last->acquiring || last->trackoff || !heldafter(p.lines, last->heardat, key, loco)) return;
  // The phone's forward is the console's forward of the locomotive: its own turn kept.
  const bool inverted = before_.records[size_t(loco)].inv != 0;
  FUZZ_CHECK((locos[loco].dir != 0) == ((last->value != 0) != inverted));
}

// Every phone hangs up; once the loop has run three phone steps since (the first may
// come before the server has seen the hang-ups, the next stops their locomotives and the
// last releases them), the tables are as before the phones.
// The emergency hold runs no phone step: a run that ends in it is not compared.
// Before they hang up, the phones hear what the loop's passes have for them: once it
// has run three phone steps since the script ended, every phone that reads has heard
// the server and its answers. A run whose loop runs no phone step is not compared.
bool Script::drained() {
  const int poll = int(advances.size());
  if (drainat_ < 0) {
    drainat_ = poll;
    steps_ = counted_.steps;
    return false;
  }
  if (counted_.steps < steps_ + 3 || poll - drainat_ < SETTLED) {
    if (poll - drainat_ > SETTLE) throw fuzz::InputEnd{};
    return false;
  }
  for (const Phone& p : phones_) {
    if (p.gone() || p.deaf || p.refused || p.waiting > MANYASKS) continue;
    FUZZ_CHECK(!p.lines.empty());
    p.checkanswers();
  }
  return true;
}

void Script::end() {
  const int poll = int(advances.size());
  if (closedat_ < 0) {
    if (!drained()) return;
    for (Phone& p : phones_) p.hangup();
    closedat_ = poll;
    steps_ = counted_.steps;
    return;
  }
  if (counted_.steps < steps_ + 3) {
    if (poll - closedat_ > SETTLE) throw fuzz::InputEnd{};
    return;
  }
  for (int i = 0; i < NTHROTTLES; ++i) FUZZ_CHECK(!counted_.holds(i));
  const Picture now = Picture::take(console_.screen);
  for (size_t i = 0; i < NINPUTS; ++i) FUZZ_CHECK(samethrottle(now.hands[i], before_.hands[i]));
  // Record 0 is the broadcast address, which follows throttle 1 during an emergency.
  for (size_t i = 1; i < NLOCOS; ++i) FUZZ_CHECK(sameloco(now.records[i], before_.records[i]));
  if (!now.emergency && !before_.emergency)
    for (size_t i = 0; i < NINPUTS; ++i) FUZZ_CHECK(now.rows[i] == before_.rows[i]);
  throw fuzz::InputEnd{};
}

// The same polls and clock without phones, for the setup file they should leave alone.
class Replay : public platform::Keyboard {
 public:
  Replay(platform::TestClock& clock, const std::vector<int>& advances)
      : clock_(clock), advances_(advances) {}
  bool kbhit() override {
    if (next_ == advances_.size()) throw fuzz::InputEnd{};
    clock_.advance(advances_[next_++]);
    return false;
  }
  int getch() override { throw fuzz::InputEnd{}; }

 private:
  platform::TestClock& clock_;
  const std::vector<int>& advances_;
  size_t next_ = 0;
};

void run() {
  try {
    startup(fuzz::workdir() + "/vurida");
    while (pass()) {
    }
  } catch (const fuzz::InputEnd&) {
  }
  quit();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<int> advances;
  std::string withphones;
  std::vector<int> still;
  bool compare = false;
  {
    fuzz::Console console;
    layout(console);
    remote::Sessions layer;
    withrottle::Phones phones(layer);
    std::string why;
    FUZZ_CHECK(phones.start({"127.0.0.1", 0}, false, why));
    Counted counted(layer);
    setremotes(&counted);
    Script keys(console, phones, counted, events(fuzz::bytes(data, size)));
    platform::install({&console.screen, &keys, &console.clock, &console.ports, nullptr});
    run();
    checktables(nullptr);
    withphones = setupbytes();
    // A locomotive a phone let go of stands until its throttle moves: its speed is not
    // the one the run without phones ends with. So does one that phones took from the
    // console and gave back while a phone held its throttle (it was parked, not stopped
    // on its throttle), which the loco update therefore does not mark.
    const std::bitset<NLOCOS> held = keys.everheld();
    for (int i = 0; i < NLOCOS; ++i)
      if (standsstill(i) || (held[size_t(i)] && locos[i].speed == 0)) still.push_back(i);
    FUZZ_CHECK(withphones.size() == setupsize);
    advances = keys.advances;
    compare = !keys.panel;
  }
  if (!compare) return 0;
  fuzz::Console console;
  layout(console);
  Replay keys(console.clock, advances);
  platform::install({&console.screen, &keys, &console.clock, &console.ports, nullptr});
  run();
  std::string without = setupbytes();
  for (int i : still) {  // the speed: bytes 2 and 3 of its record
    const auto at = long(size_t(i) * trinfosize + 2);
    std::copy_n(withphones.begin() + at, 2, without.begin() + at);
  }
  // c.forceupdate asks for the panel to be drawn whole (a phone that left has its row
  // drawn again); every start sets it anyway.
  const auto forceupdate = long(NLOCOS * trinfosize + NTHROTTLES * thinfosize + 4);
  std::copy_n(withphones.begin() + forceupdate, 2, without.begin() + forceupdate);
  FUZZ_CHECK(without == withphones);
  return 0;
}
