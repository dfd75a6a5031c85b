// The fake station's firmware: what each command does and answers, by release.
#include <climits>

#include "driver/dccexfake.h"

using dccex::number;

namespace {

using Clock = std::chrono::steady_clock;

std::string command(const char* op, std::initializer_list<long> args) {
  std::string s = std::string("<") + op;
  for (long a : args) s += " " + std::to_string(a);
  return s + ">\n";
}

long arg(const dccex::Reply& r, size_t i) {
  return i < r.args.size() ? number(r.args[i], INT_MIN, INT_MAX).value_or(INT_MIN) : INT_MIN;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

bool FakeDccEx::released(int major, int minor, int patch) const {
  return dccex::parserelease("V-" + firmware_.release).atleast(major, minor, patch);
}

void FakeDccEx::handle(const std::string& c) {
  const Reply r = dccex::parsereply(c);
  switch (r.op) {
    case 's':  // <s>
      return status();
    case '0':  // <0 [MAIN|PROG]>
    case '1':  // <1 [MAIN|PROG|JOIN]>
      return power(r);
    case 't':  // <t cab speed dir>
      return throttle(r);
    case 'F':  // <F cab fn 0|1>
      return function(r);
    case '-':  // <- [cab]>
      return forget(r);
    case '!':  // <!>
      return stopall();
    case 'a':  // <a addr sub act [onoff]>: 4.0 and 4.1 know no onoff
      if (r.args.size() == 4 && !released(4, 2, 0)) break;
      return;
    case 'w':  // <w cab cv value>
      return;
    case 'D':  // <D SPEED28|SPEED128>
      return diag(r);
    case '#':  // <#>
      return send(command("#", {static_cast<long>(firmware_.max_locos)}));
    case 'J':  // <JI>, <JG>
      if (r.args.empty() || !released(4, 2, 20)) break;
      if (upper(r.args[0]) == "I") return currents();
      if (upper(r.args[0]) == "G") return send("<jG 3000 500>\n");
      break;
    case 'W':  // <W cv value [callback sub]>
    case 'R':  // <R cv [callback sub]>
    case 'V':  // <V cv value>
      return program(r);
    default:
      break;
  }
  send("<X>\n");
}

void FakeDccEx::status() {
  send("<iDCC-EX V-" + firmware_.release + " / MEGA / STANDARD_MOTOR_SHIELD G-fake>\n");
  powerreport(true);
}

// Up to 5.1 one summary line for every command; from 5.2 a burst (the summary of all
// tracks last up to 5.4), from 5.2.16 only for a real change.
void FakeDccEx::powerreport(bool changed) {
  std::string all, tracks;
  if (main_ && prog_) all = "<p1>\n";
  if (!main_ && !prog_) all = "<p0>\n";
  if (main_) tracks += "<p1 MAIN>\n";
  if (prog_) tracks += "<p1 PROG>\n";
  if (!released(5, 2, 0)) {
    const std::string summary = all + tracks;
    send(summary.substr(0, summary.find('\n') + 1));
    return;
  }
  if (!changed && released(5, 2, 16)) return;
  send(std::string("<p") + (main_ ? "1" : "0") + " A>\n<p" + (prog_ ? "1" : "0") + " B>\n" +
       (released(5, 5, 0) ? all + tracks : tracks + all));
}

void FakeDccEx::power(const Reply& r) {
  const bool on = r.op == '1';
  const bool main = main_, prog = prog_;
  const std::string track = r.args.empty() ? "" : upper(r.args[0]);
  if (track.empty() || (on && track == "JOIN"))
    main_ = prog_ = on;
  else if (track == "MAIN")
    main_ = on;
  else if (track == "PROG")
    prog_ = on;
  else
    return send("<X>\n");
  // One fault pin for both tracks: the programming track's switch-off cuts the main.
  if (firmware_.shared_fault_pin && !released(4, 2, 0) && !on && track == "PROG") main_ = false;
  if (!main_) shorted_ = false;
  if (main_ && !main) poweredon();
  powerreport(main != main_ || prog != prog_);
}

// A board with a fault pin sees the inrush of every power-on, and ignores it.
void FakeDccEx::poweredon() {
  if (!firmware_.fault_pin) return;
  if (released(5, 0, 0)) {
    diagnostic("<* TRACK A FAULT PIN (100msec ignore) *>\n<* TRACK A NORMAL *>\n");
  } else if (released(4, 2, 0)) {
    for (int i = 0; i < 3; ++i) diagnostic("<* TRACK A FAULT PIN (50ms ignore) *>\n");
    diagnostic("<* TRACK A FAULT PIN (5ms ignore) *>\n");
  }
}

void FakeDccEx::poweroff() {
  std::lock_guard lock(m_);
  const bool changed = main_ || prog_;
  main_ = prog_ = false;
  powerreport(changed);
}

void FakeDccEx::poweron() {
  std::lock_guard lock(m_);
  const bool changed = !main_ || !prog_;
  main_ = prog_ = true;
  powerreport(changed);
}

// 4.x cuts the track until the short is gone and says so once; 5.x lets the high
// current flow for 100 ms, cuts the track for a pause that doubles (40 ms up to 10 s)
// and tries again, saying so at every cut.
void FakeDccEx::shortcircuit(bool on) {
  std::lock_guard lock(m_);
  shorted_ = on && main_;
  if (!shorted_) return;
  if (!released(5, 0, 0)) {
    diagnostic(released(4, 2, 0) ? "<* TRACK A POWER OVERLOAD 3100mA (max 3000mA) detected after "
                                   "20ms *>\n"
                                 : "<* MAIN TRACK POWER OVERLOAD current=3100 max=3000 *>\n");
    return;
  }
  alertuntil_ = Clock::now() + std::chrono::milliseconds(100);
  cutuntil_ = alertuntil_ - std::chrono::milliseconds(1);
  pause_ = std::chrono::milliseconds(40);
}

void FakeDccEx::shortcycle(Clock::time_point now) {
  if (!shorted_ || !released(5, 0, 0)) return;
  if (cutuntil_ < alertuntil_ && now >= alertuntil_) {
    cutuntil_ = now + pause_;
    const std::string pause = " Pause " + std::to_string(pause_.count()) + "ms *>\n";
    diagnostic(firmware_.fault_pin ? "<* TRACK A FAULT PIN detected after 2ms." + pause
                                   : "<* TRACK A POWER OVERLOAD 3100mA (max 3000mA) detected "
                                     "after 100ms." +
                                         pause);
    pause_ = std::min<std::chrono::milliseconds>(pause_ * 2, std::chrono::seconds(10));
  } else if (cutuntil_ > alertuntil_ && now >= cutuntil_) {
    alertuntil_ = now + std::chrono::milliseconds(100);
  }
}

// While 5.x tries the shorted track again, it shows the high current, not -1.
void FakeDccEx::currents() {
  const auto now = Clock::now();
  const bool cut = released(5, 0, 0) ? now < cutuntil_ && cutuntil_ > alertuntil_ : true;
  const long main = !main_ ? 0 : !shorted_ ? 250 : cut ? -1 : 3100;
  send(command("jI", {main, prog_ ? 20 : 0}));
}

// The locomotive's entry, made on first use; none when the table is full.
FakeDccEx::Loco* FakeDccEx::loco(long cab) {
  if (cab < 1 || cab > 10239) return nullptr;
  const auto found = locos_.find(cab);
  if (found != locos_.end()) return &found->second;
  if (locos_.size() >= firmware_.max_locos) {
    if (released(5, 6, 0)) {
      diagnostic("<* MAX_LOCOS " + std::to_string(firmware_.max_locos) + " EXCEEDED *>\n");
      send("<X>\n");
    } else {
      diagnostic("<* Too many locos *>\n");
    }
    return nullptr;
  }
  return &locos_[cab];
}

// The broadcast to every client; an ESP32's WiFi task may print into the middle of it.
void FakeDccEx::tell(long cab, const Loco& l) {
  const std::string rest = std::to_string(l.speedbyte) + " " + std::to_string(l.functions) + ">\n";
  if (!firmware_.splice || (over_ == Over::tcp && firmware_.diagnostics_on_serial_only))
    return send("<l " + std::to_string(cab) + " 0 " + rest);
  send("<l " + std::to_string(cab) + " 0 ");
  send("\n<* Wifi Check: 1/5 *>\n");
  send(rest);
}

// A "<t>" is broadcast only when it changes the locomotive: not one that repeats its
// speed, nor the first stop forward of a new one.
void FakeDccEx::throttle(const Reply& r) {
  const long speed = arg(r, 1), dir = arg(r, 2);
  if (r.args.size() != 3 || speed < -1 || speed > 126 || (dir != 0 && dir != 1))
    return send("<X>\n");
  Loco* l = loco(arg(r, 0));
  if (!l) return;
  const int before = l->speedbyte;
  l->speedbyte = (speed < 0 ? 1 : speed == 0 ? 0 : static_cast<int>(speed) + 1) + (dir ? 128 : 0);
  if (l->speedbyte != before) tell(arg(r, 0), *l);
}

void FakeDccEx::stopall() {
  for (auto& [cab, l] : locos_) {
    const int before = l.speedbyte;
    l.speedbyte = (l.speedbyte & 128) | 1;
    if (l.speedbyte != before) tell(cab, l);
  }
}

void FakeDccEx::otherthrottle(int cab, int speed, int dir) {
  std::lock_guard lock(m_);
  if (Loco* l = loco(cab)) {
    l->speedbyte = (speed < 0 ? 1 : speed == 0 ? 0 : speed + 1) + (dir ? 128 : 0);
    tell(cab, *l);
  }
}

void FakeDccEx::otherstop() {
  std::lock_guard lock(m_);
  stopall();
}

void FakeDccEx::function(const Reply& r) {
  const long fn = arg(r, 1), on = arg(r, 2);
  if (r.args.size() != 3 || fn < 0 || fn >= 32 || (on != 0 && on != 1)) return send("<X>\n");
  Loco* l = loco(arg(r, 0));
  if (!l) return;
  const uint32_t before = l->functions;
  l->functions = on ? before | (1u << fn) : before & ~(1u << fn);
  if (l->functions != before) tell(arg(r, 0), *l);
}

// The station sends the locomotive an emergency stop, then stops refreshing it; from
// 5.4 it tells every client.
void FakeDccEx::forget(const Reply& r) {
  const auto told = [&](long cab) {
    if (released(5, 4, 0)) send(command("l", {cab, 0, 1, 0}) + command("-", {cab}));
  };
  if (r.args.empty()) {
    for (const auto& [cab, l] : locos_) told(cab);
    locos_.clear();
    return;
  }
  const long cab = arg(r, 0);
  if (locos_.erase(cab)) told(cab);
}

void FakeDccEx::diag(const Reply& r) {
  const std::string word = r.args.empty() ? "" : upper(r.args[0]);
  if (word != "SPEED28" && word != "SPEED128") return send("<X>\n");
  speed28_ = word == "SPEED28";
  diagnostic(speed28_ ? "<* 28 Speedsteps *>\n" : "<* 128 Speedsteps *>\n");
}

// The programming track: one operation at a time, answered when it is done. A read
// costs the time of a bit-wise read, a verify that guessed right a byte verify only.
void FakeDccEx::program(const Reply& r) {
  if (another_ || pending_) return send("<X>\n");
  const long cv = arg(r, 0);
  const bool callback = (r.op == 'W' && r.args.size() == 4) || (r.op == 'R' && r.args.size() == 3);
  const bool modern = released(4, 1, 1);
  if (cv < 1 || cv > 1024 || (r.op == 'R' && !callback && !modern)) return send("<X>\n");
  if (hangs_) return;
  const long value = arg(r, 1);
  const long failure = trackfailure_ ? trackfailure_ : !decoder_ ? -1 : 0;
  const auto read = firmware_.bitwise_read;
  long answer = failure ? failure : cvs_[cv];
  auto takes = read;
  std::string reply;
  if (r.op == 'W') {
    if (!failure) cvs_[cv] = static_cast<int>(value & 0xFF);
    answer = failure ? failure : value;
    takes = read / 2;
  } else if (r.op == 'V') {
    if (answer == value) takes = read / 8;
    reply = command("v", {cv, answer});
  }
  if (reply.empty()) {
    if (callback && r.op == 'W' && firmware_.devel)
      reply = command("r", {cv, answer});
    else if (callback)
      reply = "<r" + std::to_string(arg(r, r.op == 'W' ? 2 : 1)) + "|" +
              std::to_string(arg(r, r.op == 'W' ? 3 : 2)) + "|" + std::to_string(cv) + " " +
              std::to_string(answer) + ">\n";
    else if (r.op == 'W' && !modern)
      reply = "<r0|0|" + std::to_string(cv) + " " + std::to_string(answer) + ">\n";
    else
      reply = command(r.op == 'W' ? "r" : "v", {cv, answer});
  }
  pending_ = Pending{Clock::now() + takes, reply};
}
