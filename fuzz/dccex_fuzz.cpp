// DCC-EX, two ways. The input as the station's byte stream, cut into pieces of any
// size: the framer gives commands of the framing's shape, each taken apart into the
// words it holds, and replies made of the input come out as they went in. And the
// input as a session: the station backend, its link carried by the target itself on
// the console's test clock (no thread, no socket: the time moves only where the target
// moves it, so no verdict depends on how busy the machine is), to a station of our own
// whose answers the input chooses (its
// release, "<r0|0|cv v>", "<v cv v>", failures and silence, unrelated replies first,
// "<l>" echoes or none, "<jI>", "<* SPEED28 *>", a restart, a dropped link), while the
// console makes driver calls. Checked on what the station is told and what the console
// gets: every speed, direction, function and accessory call as its line; every
// programming call's result from the station's CVs; an emergency after a short, a
// restart and a lost link; then, once the operator has ended it, every locomotive and
// function sent again; the 28-step notice once.
#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "driver/dccex/protocol.h"
#include "driver/dccex/station.h"
#include "harness.h"

namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// ---- the stream

constexpr size_t LONGEST = 512;  // the longest command the backend takes

// Commands made of the input: each run of bytes up to a 0, 1 or 2 byte is one reply
// "<...>" (or a diagnostic "<* ... *>" when it starts with "!"), without the bytes
// that framing uses, and the 0, 1, 2 put a line end, nothing or a blank after it.
// The stream of them, and the commands it holds.
std::pair<std::string, Lines> replies(std::string_view input) {
  std::string stream, text;
  Lines commands;
  for (size_t i = 0; i <= input.size(); ++i) {
    const char ch = i < input.size() ? input[i] : '\0';
    if (ch != '\0' && ch != '\1' && ch != '\2') {
      if (std::string_view("<>\r\n").find(ch) == std::string_view::npos && text.size() < 400)
        text += ch;
      continue;
    }
    if (!text.empty()) {
      if (text[0] == '*') text[0] = '.';
      commands.push_back(text[0] == '!' ? "<* " + text + " *>" : "<" + text + ">");
      stream += commands.back() + (ch == '\0' ? "\r\n" : ch == '\1' ? "" : " ");
    }
    text.clear();
  }
  return {stream, commands};
}

Lines words(std::string_view text) {
  Lines found;
  std::string word;
  for (const char ch : std::string(text) + ' ') {
    if (ch == ' ' || (ch >= '\t' && ch <= '\r')) {
      if (!word.empty()) found.push_back(word);
      word.clear();
    } else {
      word += ch;
    }
  }
  return found;
}

Lines framed(std::string_view stream, size_t piece) {
  dccex::Framer framer;
  Lines found;
  for (size_t at = 0; at < stream.size(); at += piece) {
    const std::string_view part = stream.substr(at, piece);
    framer.feed(part.data(), part.size(), [&](const std::string& c) { found.push_back(c); });
  }
  return found;
}

// Any bytes give commands of the framing's shape, each taken apart into the words it
// holds; well-formed replies, in pieces of any size, come out as they went in.
void checkstream(const uint8_t* data, size_t size) {
  if (size == 0) return;
  const size_t piece = data[0] % 16 + 1;
  const std::string_view stream = fuzz::bytes(data + 1, size - 1);
  for (const std::string& command : framed(stream, piece)) {
    FUZZ_CHECK(command.size() >= 2 && command.size() <= LONGEST);
    FUZZ_CHECK(command.front() == '<' && command.back() == '>');
    FUZZ_CHECK(command.find_first_of("\r\n") == std::string::npos);
    if (command[1] == '*') FUZZ_CHECK(command.ends_with("*>"));
    const dccex::Reply r = dccex::parsereply(command);
    FUZZ_CHECK(r.text == command);
    if (command.size() < 3) continue;
    FUZZ_CHECK(r.op == command[1]);
    FUZZ_CHECK(r.args == words(std::string_view(command).substr(2, command.size() - 3)));
  }
  const auto [made, commands] = replies(stream);
  FUZZ_CHECK(framed(made, piece) == commands);
  dccex::Target target;
  std::string why;
  if (dccex::parsetarget(std::string(stream), target, why))
    FUZZ_CHECK(target.serial ? !target.path.empty() : !target.host.empty() && target.port != 0);
  else
    FUZZ_CHECK(!why.empty());
}

// ---- the session

// How our station answers a programming command.
enum class Answers { value, failure, silence };

// A station of our own, at the other end of the link that the target carries: it
// answers "<s>" with the banner of its release, "<JI>" and "<#>"; broadcasts "<l>" for
// a "<t>" or "<F>" that changed a locomotive, when broadcasts are on; keeps CVs that
// "<W>" writes and "<R>" and "<V>" read; and records every command it receives.
class Peer {
 public:
  Peer() {
    for (int cv = 1; cv <= 1024; ++cv) cvs[size_t(cv)] = cv % 256;
  }

  std::string release = "5.4.0";
  bool echo = true;
  Answers answers = Answers::value;
  bool unrelatedfirst = false;  // another reply goes before each programming answer
  std::array<int, 1025> cvs{};
  Lines received;
  int connections = 0;
  // Every state "<l>" told of each locomotive: speed byte and functions.
  std::map<int, std::set<std::pair<int, unsigned>>> told;

  // The backend's end of the link opened.
  void connect() {
    connected_ = true;
    ++connections;
    pending_.clear();
    out_.clear();
  }
  bool connected() const { return connected_; }
  // What the backend wrote: carried out at once, unless the station is held up.
  void take(const std::string& text) {
    if (!connected_) return;
    pending_ += text;
    if (!holding_) carryoutpending();
  }
  // What the station has sent since last asked.
  std::string replies() { return std::exchange(out_, ""); }

  // Sends text unasked; false with no connection.
  bool tell(const std::string& text) { return put(text); }
  void drop() {
    connected_ = false;
    pending_.clear();
    out_.clear();
  }
  // A station held up (a slow loop, a WiFi board that stalls): it reads nothing until
  // it goes on, so the backend's queue fills.
  void hold(bool on) {
    holding_ = on;
    if (!on) carryoutpending();
  }
  // Another throttle of the station changed a locomotive.
  void elsewhere(int cab, int speedbyte, unsigned functions) {
    locos_[cab] = {speedbyte, functions};
    told[cab].insert({speedbyte, functions});
    put("<l " + std::to_string(cab) + " 0 " + std::to_string(speedbyte) + " " +
        std::to_string(functions) + ">\r\n");
  }

 private:
  bool put(const std::string& text) {
    if (!connected_) return false;
    out_ += text;
    return true;
  }

  void carryoutpending() {
    for (size_t end; (end = pending_.find('>')) != std::string::npos;) {
      const size_t begin = pending_.rfind('<', end);
      if (begin != std::string::npos) carryout(pending_.substr(begin, end - begin + 1));
      pending_.erase(0, end + 1);
    }
  }

  void carryout(const std::string& command) {
    received.push_back(command);
    const dccex::Reply r = dccex::parsereply(command);
    auto arg = [&](size_t i) { return i < r.args.size() ? std::atol(r.args[i].c_str()) : 0L; };
    if (command == "<s>") {
      put("<iDCC-EX V-" + release + " / MEGA / STANDARD_MOTOR_SHIELD G-c389fe9>\r\n");
    } else if (command == "<JI>") {
      put("<jI 0 0>\r\n");
    } else if (command == "<#>") {
      put("<# 200>\r\n");
    } else if ((r.op == 't' || r.op == 'F') && r.args.size() == 3) {
      drive(r.op, int(arg(0)), int(arg(1)), int(arg(2)));
    } else if (r.op == 'R' || r.op == 'W' || r.op == 'V') {
      program(r.op, int(arg(0)), int(arg(1)));
    }
  }

  // The speed byte (0 stop, 1 emergency stop, 2-127 running, +128 forward) and the
  // functions of a locomotive, as the station broadcasts them.
  void drive(char op, int cab, int a, int b) {
    auto& [speedbyte, functions] = locos_.try_emplace(cab, 128, 0u).first->second;
    const auto before = std::pair{speedbyte, functions};
    if (op == 't')
      speedbyte = (a == 0 ? 0 : a < 0 ? 1 : a + 1) + (b == 1 ? 128 : 0);
    else if (a >= 0 && a < 32)
      functions = b ? functions | 1u << a : functions & ~(1u << a);
    if (echo && std::pair{speedbyte, functions} != before) told[cab].insert({speedbyte, functions});
    if (echo && std::pair{speedbyte, functions} != before)
      put("<l " + std::to_string(cab) + " 0 " + std::to_string(speedbyte) + " " +
          std::to_string(functions) + ">\r\n");
  }

  void program(char op, int cv, int value) {
    if (cv < 1 || cv > 1024 || answers == Answers::silence) return;
    if (unrelatedfirst) {
      put("<r0|0|" + std::to_string(cv % 1024 + 1) + " 7>\r\n<v " + std::to_string(cv % 1024 + 1) +
          " 7>\r\n<* LCD2:Ready *>\r\n<p1 MAIN>\r\n");
    }
    const bool failed = answers == Answers::failure;
    if (op == 'W' && !failed) cvs[size_t(cv)] = value;
    const int answer = failed ? -1 : cvs[size_t(cv)];
    const std::string n = std::to_string(cv), v = std::to_string(answer);
    put(op == 'V' ? "<v " + n + " " + v + ">\r\n" : "<r0|0|" + n + " " + v + ">\r\n");
  }

  std::map<int, std::pair<int, unsigned>> locos_;  // a new one stands, forward
  std::string pending_;                            // received, not yet read by the station
  std::string out_;                                // sent, not yet read by the backend
  bool connected_ = false, holding_ = false;
};

// The backend's waits short, on the test clock: an input's steps, a millisecond each,
// see the current polls and the questions given up, a restart is told apart from the
// answer to an "<s>" after a few milliseconds, and the link counts as lost only when
// the station is silent for far longer than an input lasts.
dccex::Timing quick() {
  dccex::Timing t;
  t.boot = 5s;
  t.connect = 1s;
  t.programming = 100ms;
  t.reconnect = 5ms;
  t.settle = 10ms;
  t.drain = 2ms;
  t.currents = 10ms;
  t.alive = 10ms;
  t.silence = 2s;
  t.gap = 0ms;
  t.memo = 1h;
  return t;
}

const char* const releases[] = {"3.1.0", "4.0.0",  "4.1.2", "4.2.14", "4.2.20",
                                "5.0.0", "5.2.16", "5.4.0", "5.6.0",  "devel"};

constexpr int SILENCES = 1;  // silent answers an input may ask for
constexpr int RESTARTS = 2;  // restarts and dropped links an input may ask for

// What the console asked of one locomotive.
struct Asked {
  bool registered = false, told = false, forward = false;
  int code = 0;
  std::array<bool, 5> functions{};
};

// A speed line with its 128-step speed as the step the station's own 28-step mapping
// (v * 10 + 36) / 46 takes it to: "<t cab step dir>", the step "stop" or "estop" for 0
// and -1; an accessory line that switches on as its three-word form; any other line
// as it stands. With bytes the mapping is taken of the speed byte v + 1, as a station
// that runs every locomotive at 28 steps maps it.
std::string steps(const std::string& line, bool bytes = false) {
  const dccex::Reply r = dccex::parsereply(line);
  if (r.op == 'a' && r.args.size() == 4 && r.args[3] == "1")
    return "<a " + r.args[0] + " " + r.args[1] + " " + r.args[2] + ">";
  if (r.op != 't' || r.args.size() != 3) return line;
  const long v = std::atol(r.args[1].c_str());
  const std::string step = r.args[1] == "0"     ? "stop"
                           : r.args[1] == "-1"  ? "estop"
                           : v >= 1 && v <= 126 ? std::to_string(((v + bytes) * 10 + 36) / 46)
                                                : "out of range " + r.args[1];
  return "<t " + r.args[0] + " " + step + " " + r.args[2] + ">";
}

// The speed line of what the console asked, in the form that steps() gives.
std::string tline(int cab, const Asked& l) {
  const std::string step = l.code < 2 ? "stop" : l.code < 4 ? "estop" : std::to_string(l.code - 3);
  return "<t " + std::to_string(cab) + " " + step + " " + (l.forward ? "1" : "0") + ">";
}

std::string fline(int cab, int j, bool on) {
  return "<F " + std::to_string(cab) + " " + std::to_string(j == 4 ? 0 : j + 1) + " " +
         (on ? "1" : "0") + ">";
}

class Session {
 public:
  Session(const std::string& release, platform::TestClock& clock) : clock_(clock) {
    peer_.release = release;
    dccex::Target target;
    std::string why;
    FUZZ_CHECK(dccex::parsetarget("127.0.0.1:2560", target, why));
    station_ = std::make_unique<dccex::Station>(target, ports_, quick(), &clock_);
    station_->onnotice = [this](const std::string& text) { notices_.push_back(text); };
    station_->onloco = [this](int address, int code, bool forward, int functions) {
      followed(address, code, forward, functions);
    };
    station_->carry(
        [this](const std::string& text) {
          wrote_ = wrote_ || !text.empty();
          peer_.take(text);
          return peer_.connected();
        },
        [this](std::chrono::milliseconds left) { turn(left); });
    connect();
    FUZZ_CHECK(waitfor([&] { return station_->connected(); }, quick().boot));
    FUZZ_CHECK(call(0x00, 1) == 0);  // operate: the main track on
    expectgroup({"<1 MAIN>", "<0 PROG>"});
  }
  ~Session() {
    peer_.hold(false);
    fence();
    // What was asked came in order, whatever the station sent between; the lines of
    // one group in any order. A locomotive's speed may have been replaced while it was
    // queued by a newer one asked later (not across a restart): only the newest must
    // come, no later than where the oldest would have gone.
    Lines received = peer_.received;
    size_t at = 0;
    std::map<std::string, size_t> replaced;  // a locomotive's speed: where the older stood
    for (size_t g = 0; g < expected_.size(); ++g) {
      const Group& group = expected_[g];
      if (group.restart) replaced.clear();
      size_t end = at;
      for (const std::string& line : group.lines) {
        const std::string cab = speedcab(line);
        if (!cab.empty() && newerspeed(g, cab)) {
          replaced.try_emplace(cab, at);  // sent, or its place taken by the newer one
          continue;
        }
        const size_t from = replaced.count(cab) ? replaced[cab] : at;
        const auto found =
            std::find_if(received.begin() + long(from), received.end(), [&](auto& r) {
              return !r.empty() && (steps(r) == line || (group.after28 && steps(r, true) == line));
            });
        FUZZ_CHECK(found != received.end());
        replaced.erase(cab);
        end = std::max(end, size_t(found - received.begin()) + 1);
        found->clear();  // taken
      }
      at = end;
    }
    if (speed28_) FUZZ_CHECK(waitfor([&] { return told28() == 1; }));
    FUZZ_CHECK(told28() <= 1);
    station_.reset();
  }

  // One step of the input: a pass of the console's loop goes by first.
  void step(uint8_t op, uint8_t a, uint8_t b, uint8_t c) {
    pass(1ms);
    const int cab = a % 127 + 1;
    Asked& l = asked_[size_t(cab)];
    switch (op % 11) {
      // What another throttle made of the locomotive is handed over at the start of
      // a call, before the call's own change: the model takes that change after it.
      case 0:  // a speed, after registering the locomotive
        if (!l.registered) FUZZ_CHECK(call(0x0A, 2, cab) == 0);
        FUZZ_CHECK(call(0x0C, uint8_t(b % 32), cab) == 0);
        l.registered = l.told = true;
        l.code = b % 32;
        expect({tline(cab, l)});
        break;
      case 1:  // the direction
        FUZZ_CHECK(call(0x0D, b % 2 ? 0xFF : 0x00, cab) == 0);
        l.forward = b % 2;
        l.told = true;
        if (l.registered) expect({tline(cab, l)});
        break;
      case 2:  // a function
        FUZZ_CHECK(call(0x1F, c % 2, cab, b % 5) == 0);
        l.functions[size_t(b % 5)] = c % 2;
        if (l.registered) expect({fline(cab, b % 5, c % 2)});
        break;
      case 3:
        programming(0x36, cv(b, c), 0);
        break;
      case 4:
        programming(0x35, cv(b, c), a);
        break;
      case 5:
        programming(0x33, cv(b, c), a);
        break;
      case 6:
        answers(b, c);
        break;
      case 7:
        peer_.echo = b % 2;
        break;
      case 8:
        if (restarts_++ < RESTARTS) restart(b % 2 == 0);
        break;
      case 9:
        unasked(a, b, c);
        break;
      default:  // an accessory output: address, output pair, output, on or off
        FUZZ_CHECK(call(0x21, c % 2, uint16_t(a | (b & 1) << 8), b >> 5) == 0);
        // Switching on sends the packet; the station itself switches off after it.
        if (c % 2)
          expect({"<a " + std::to_string(a | (b & 1) << 8) + " " + std::to_string((b >> 5) / 2) +
                  " " + std::to_string((b >> 5) % 2) + ">"});
        break;
    }
  }

 private:
  static int cv(uint8_t b, uint8_t c) { return (b | c << 8) % 1024 + 1; }

  // A driver call, with what the station sent meanwhile read before and what the call
  // gave it to write carried after it.
  uint16_t call(uint8_t ah, uint8_t al, uint16_t bx = 0, uint8_t cl = 0) {
    Regs r;
    r.setah(ah);
    r.setal(al);
    r.bx = bx;
    r.setcl(cl);
    exchange();
    station_->call(r);
    exchange();
    if (ah == 0x00 && al == 1) memo_.reset();  // back in operate, the decoder may be another
    return r.ax;
  }

  // Lines in this order; a group, in any order. Once the station has said that it runs
  // every locomotive at 28 steps, a speed may be sent for its mapping.
  void expect(const Lines& lines) {
    for (const std::string& line : lines) expected_.push_back({{line}, speed28_, false});
  }
  void expectgroup(const Lines& lines, bool restart = false) {
    expected_.push_back({lines, speed28_, restart});
  }

  // The locomotive of a speed line "<t cab ...>", nothing for another line.
  static std::string speedcab(const std::string& line) {
    const dccex::Reply r = dccex::parsereply(line);
    return r.op == 't' && r.args.size() == 3 ? r.args[0] : "";
  }
  // Whether a speed of cab is asked after group g and before the next restart.
  bool newerspeed(size_t g, const std::string& cab) const {
    for (size_t later = g + 1; later < expected_.size() && !expected_[later].restart; ++later)
      for (const std::string& line : expected_[later].lines)
        if (speedcab(line) == cab) return true;
    return false;
  }

  // ---- the link, carried as the station's own thread would

  void connect() {
    peer_.connect();
    station_->opened();
    linked_ = true;
  }
  // The link ended (our station dropped it, or the backend found the station silent):
  // the backend is told, and tries again after its reconnect interval.
  void unlink() {
    linked_ = false;
    peer_.drop();
    station_->closed();
    retryat_ = clock_.millis() + quick().reconnect.count();
  }

  // Carries the bytes both ways until neither side has more at this moment; whether
  // any moved. A backend that chatters on at one moment is a fault of its own.
  bool exchange() {
    if (linked_ && !peer_.connected()) unlink();
    if (!linked_ && clock_.millis() >= retryat_) connect();
    bool moved = false;
    for (int rounds = 0; linked_; ++rounds) {
      FUZZ_CHECK(rounds < 10000);
      wrote_ = false;
      if (!station_->writedue(timeout_)) {
        unlink();
        return true;
      }
      const std::string replies = peer_.replies();
      moved = moved || wrote_ || !replies.empty();
      if (replies.empty()) break;
      station_->incoming(replies.data(), replies.size());
    }
    return moved;
  }

  // Moves the clock on to the next moment something falls due, but not past until.
  void advance(int64_t until) {
    const int64_t left = until - clock_.millis();
    const int64_t due = linked_ ? timeout_ : retryat_ - clock_.millis();
    clock_.advance(std::clamp<int64_t>(due < 0 ? left : due, 1, std::max<int64_t>(left, 1)));
  }

  // Carries the link, the clock moving as it falls due, until cond holds, at most limit.
  bool waitfor(const std::function<bool()>& cond, std::chrono::milliseconds limit = 5s) {
    const int64_t until = clock_.millis() + limit.count();
    for (exchange(); !cond(); exchange()) {
      if (clock_.millis() >= until) return false;
      advance(until);
    }
    return true;
  }
  void pass(std::chrono::milliseconds span) {
    waitfor([] { return false; }, span);
  }

  // The console waits for the station's answer: what is there to carry goes, or else
  // the time moves on.
  void turn(std::chrono::milliseconds left) {
    if (!exchange()) advance(clock_.millis() + left.count());
  }

  int told28() {
    call(0x00, 1);  // notices come at the end of a call
    expectgroup({"<1 MAIN>", "<0 PROG>"});
    return int(std::count(notices_.begin(), notices_.end(),
                          "station runs every locomotive at 28 speed steps"));
  }

  // A write on the main that nothing else sends: once the station has it, it has all
  // that went before.
  void fence() {
    FUZZ_CHECK(call(0x3C, 255, 1023, 127) == 0);
    const Lines& l = peer_.received;
    FUZZ_CHECK(waitfor([&] { return std::count(l.begin(), l.end(), "<w 127 1024 255>") > 0; }));
  }

  void answers(uint8_t b, uint8_t c) {
    peer_.answers = b % 3 == 0 && silences_ < SILENCES ? Answers::silence
                    : b % 3 == 1                       ? Answers::failure
                                                       : Answers::value;
    if (peer_.answers == Answers::silence) ++silences_;
    peer_.unrelatedfirst = c % 2;
  }

  // A scan gives the CV's value, a verify 1 on a match, a write 0; FFFFh where the
  // station failed or said nothing. A verify of the CV last reported may be answered
  // from that report.
  void programming(uint8_t ah, int cv, uint8_t value) {
    peer_.hold(false);  // a held station answers nothing: its silence is another case
    const Answers answers = peer_.answers;
    const int held = peer_.cvs[size_t(cv)];
    const uint16_t ax = call(ah, value, uint16_t(cv - 1));
    const bool silent = answers == Answers::silence, failed = answers == Answers::failure;
    switch (ah) {
      case 0x36:
        FUZZ_CHECK(ax == (silent || failed ? 0xFFFF : held));
        break;
      case 0x35: {
        const uint16_t live = silent ? 0xFFFF : !failed && held == value ? 1 : 0;
        const bool frommemo = memo_ && memo_->first == cv;
        FUZZ_CHECK(ax == live || (frommemo && ax == (memo_->second == value ? 1 : 0)));
        break;
      }
      default:
        FUZZ_CHECK(ax == (silent || failed ? 0xFFFF : 0));
        memo_.reset();
        return;
    }
    if (!silent) memo_ = std::pair{cv, failed ? -1 : held};
  }

  // A restart or a lost link: an emergency, and once it is taken and operate asked
  // for, the locomotives and their functions again.
  void restart(bool reset) {
    peer_.hold(false);
    pass(quick().settle + 5ms);  // long after our last "<s>"
    call(0xC9, 0);               // an emergency of before is taken
    if (reset)
      peer_.tell("<iDCC-EX V-" + peer_.release + " / MEGA / STANDARD_MOTOR_SHIELD G-c389fe9>\r\n");
    else
      peer_.drop();
    FUZZ_CHECK(waitfor([&] { return call(0xC9, 0, 0, 0) == 0; }));
    FUZZ_CHECK(waitfor([&] { return station_->connected(); }));
    FUZZ_CHECK(call(0x00, 1) == 0);
    Lines again = {"<1 MAIN>", "<0 PROG>"};
    for (int cab = 1; cab < 128; ++cab) {
      const Asked& l = asked_[size_t(cab)];
      if (!l.registered) continue;
      if (l.told) again.push_back(tline(cab, l));
      for (int j = 0; j < 5; ++j)
        if (l.functions[size_t(j)]) again.push_back(fline(cab, j, true));
    }
    expectgroup(again, true);
    memo_.reset();
    overloaded_ = false;
  }

  // What the station says unasked, or a change of its pace.
  void unasked(uint8_t a, uint8_t b, uint8_t c) {
    switch (b % 4) {
      case 1:
        speed28_ = true;
        peer_.tell("<* SPEED28 *>\r\n");
        return;
      case 2:  // another throttle: a running speed, a direction and F0-F4
        peer_.elsewhere(a % 127 + 1, (b >> 2) % 126 + 2 + (c & 128), c % 32);
        call(0xC9, 0, 0, 0);  // what came is handed over at the end of a call
        return;
      case 3:
        holding_ = !holding_;
        peer_.hold(holding_);
        return;
      default:
        peer_.tell("<jI -1 0>\r\n");
        if (!overloaded_) FUZZ_CHECK(waitfor([&] { return call(0xC9, 0, 0, 0) == 0; }));
        overloaded_ = true;
    }
  }

  // A change made elsewhere, as the console gets it, is one that the station told:
  // its direction, and F0-F4 with the light in bit 4 and F1-F4 in bits 0-3. From
  // then on the console drives the locomotive from there.
  void followed(int address, int code, bool forward, int functions) {
    const auto& told = peer_.told[address];
    FUZZ_CHECK(std::any_of(told.begin(), told.end(), [&](const auto& state) {
      const unsigned f = state.second;
      const int mapped = int((f >> 1) & 0xF) | int(f & 1) << 4;
      return bool(state.first & 128) == forward && mapped == functions;
    }));
    Asked& l = asked_[size_t(address)];
    l.code = code;
    l.forward = forward;
    l.told = true;
    for (size_t j = 0; j < 5; ++j) l.functions[j] = functions >> j & 1;
  }

  platform::TestClock& clock_;
  Peer peer_;
  GamePort ports_;
  std::unique_ptr<dccex::Station> station_;
  std::array<Asked, 128> asked_{};
  struct Group {
    Lines lines;
    bool after28;
    bool restart = false;  // the station lost what was queued before
  };
  std::vector<Group> expected_;
  Lines notices_;
  std::optional<std::pair<int, int>> memo_;  // the CV last reported, and its value
  bool speed28_ = false, overloaded_ = false, holding_ = false;
  int silences_ = 0, restarts_ = 0;
  bool linked_ = false, wrote_ = false;
  int timeout_ = -1;     // the backend's: until the next moment something falls due
  int64_t retryat_ = 0;  // on the clock: when to open a dropped link again
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  checkstream(data, size);
  if (size == 0) return 0;
  fuzz::Console console;  // the console's clock: the backend's and its trace's
  Session session(releases[data[0] % std::size(releases)], console.clock);
  for (size_t i = 1; i + 3 < size && i < 1 + 4 * 32; i += 4)
    session.step(data[i], data[i + 1], data[i + 2], data[i + 3]);
  return 0;
}
