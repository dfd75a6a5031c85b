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
      for (auto& [cab, l] : locos_) {
        l.speedbyte = (l.speedbyte & 128) | 1;
        tell(cab, l);
      }
      return;
    case 'a':  // <a addr sub act [onoff]>
    case 'w':  // <w cab cv value>
      return;
    case 'D':  // <D SPEED28|SPEED128>
      return diag(r);
    case '#':  // <#>
      return send(command("#", {static_cast<long>(firmware_.max_locos)}));
    case 'J':  // <JI>
      if (!r.args.empty() && upper(r.args[0]) == "I" && released(4, 2, 20)) return currents();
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

// 5.x: a burst, and only for a real change; 4.x: one summary line for every command.
void FakeDccEx::powerreport(bool changed) {
  std::string summary;
  if (main_ && prog_) summary = "<p1>\n";
  if (!main_ && !prog_) summary = "<p0>\n";
  if (main_) summary += "<p1 MAIN>\n";
  if (prog_) summary += "<p1 PROG>\n";
  if (!released(5, 0, 0)) {
    send(summary.substr(0, summary.find('\n') + 1));
    return;
  }
  if (!changed) return;
  send(std::string("<p") + (main_ ? "1" : "0") + " A>\n<p" + (prog_ ? "1" : "0") + " B>\n" +
       summary);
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
  if (!main_) shorted_ = false;
  powerreport(main != main_ || prog != prog_);
}

void FakeDccEx::poweroff() {
  std::lock_guard lock(m_);
  const bool changed = main_ || prog_;
  main_ = prog_ = false;
  powerreport(changed);
}

void FakeDccEx::shortcircuit(bool on) {
  std::lock_guard lock(m_);
  shorted_ = on && main_;
  if (!shorted_) return;
  if (firmware_.fault_pin && released(5, 0, 0))
    diagnostic("<* TRACK A FAULT PIN detected after 2ms. Pause 40ms *>\n");
  else
    diagnostic(
        "<* TRACK A POWER OVERLOAD 3100mA (max 3000mA) detected after 20ms. Pause 40ms *>\n");
}

void FakeDccEx::currents() {
  send(command("jI", {shorted_ ? -1 : main_ ? 250 : 0, prog_ ? 20 : 0}));
}

// The locomotive's entry, made on first use; none when the table is full.
FakeDccEx::Loco* FakeDccEx::loco(long cab) {
  if (cab < 1 || cab > 10239) return nullptr;
  const auto found = locos_.find(cab);
  if (found != locos_.end()) return &found->second;
  if (locos_.size() >= firmware_.max_locos) {
    diagnostic("<* MAX_LOCOS " + std::to_string(firmware_.max_locos) + " EXCEEDED *>\n");
    return nullptr;
  }
  return &locos_[cab];
}

void FakeDccEx::tell(long cab, const Loco& l) {
  send(command("l", {cab, 0, l.speedbyte, static_cast<long>(l.functions)}));
}

void FakeDccEx::throttle(const Reply& r) {
  const long speed = arg(r, 1), dir = arg(r, 2);
  Loco* l = r.args.size() == 3 && speed >= -1 && speed <= 126 && (dir == 0 || dir == 1)
                ? loco(arg(r, 0))
                : nullptr;
  if (!l) return send("<X>\n");
  l->speedbyte = (speed < 0 ? 1 : speed == 0 ? 0 : speed + 1) + (dir ? 128 : 0);
  tell(arg(r, 0), *l);
}

void FakeDccEx::function(const Reply& r) {
  const long fn = arg(r, 1), on = arg(r, 2);
  Loco* l =
      r.args.size() == 3 && fn >= 0 && fn < 32 && (on == 0 || on == 1) ? loco(arg(r, 0)) : nullptr;
  if (!l) return send("<X>\n");
  const uint32_t before = l->functions;
  l->functions = on ? before | (1u << fn) : before & ~(1u << fn);
  if (l->functions != before) tell(arg(r, 0), *l);
}

// The station sends the locomotive an emergency stop, then stops refreshing it.
void FakeDccEx::forget(const Reply& r) {
  if (r.args.empty()) {
    for (const auto& [cab, l] : locos_) send(command("l", {cab, 0, 1, 0}) + command("-", {cab}));
    locos_.clear();
    return;
  }
  const long cab = arg(r, 0);
  if (locos_.erase(cab)) send(command("l", {cab, 0, 1, 0}) + command("-", {cab}));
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
    if (callback)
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
