#include "withrottle/phones.h"

#include <algorithm>

#include "operate/dialogs.h"
#include "operate/locoupdate.h"
#include "operate/loop.h"
#include "operate/routes.h"
#include "operate/throttles.h"
#include "platform/conio.h"
#include "platform/platform.h"
#include "state/tables.h"

namespace withrottle {

namespace {

constexpr int UNTIED = -1;  // the throttle of a locomotive that is stopping for a phone
constexpr int PARKED = -2;  // of one tied to a hand throttle while a phone has that
const char* const ROUTESUFFIX = ".rot";
const std::vector<std::string> LABELS = {"Light", "F1", "F2", "F3", "F4"};

std::string address(int loco) { return "S" + std::to_string(loco); }

// Function n of a phone (F0 the light) as the index of a flags array (4 the light).
int flagindex(int n) { return n == 0 ? 4 : n - 1; }

std::string rostername(int loco) { return "Loco " + std::to_string(loco); }

// The speed-step mode as phones number it: 2 for 28 steps, 8 for 14.
int phonestepmode(int spmode) { return spmode == 1 ? 8 : 2; }

// The fields of a throttle record that a phone drives, back to what they were.
void restorethrottle(thinfo& t, const thinfo& before) {
  t.active = before.active;
  t.speed = before.speed;
  t.lspeed = before.lspeed;
  t.keyflag = before.keyflag;
  t.lastkey = before.lastkey;
  t.dir = before.dir;
  t.lastkeytime = before.lastkeytime;
  t.nkeys = before.nkeys;
  t.spmode = before.spmode;
  std::copy(std::begin(before.flags), std::end(before.flags), t.flags);
}

// The fields of a locomotive record that a phone's tie changes, back to what they were.
void restoreloco(trinfo& l, const trinfo& before) {
  l.active = before.active;
  l.throttle = before.throttle;
  l.speed = before.speed;
  l.dir = before.dir;
  std::copy(std::begin(before.flags), std::end(before.flags), l.flags);
}

// A phone's first locomotive: its throttle takes the locomotive's state, so nothing
// jumps when it starts to follow. A locomotive not under control starts standing.
void adopt(thinfo& t, const trinfo& l) {
  t.speed = l.active && l.speed != 2 ? l.speed : 0;
  t.dir = l.dir ^ l.inv;
  for (int j = 0; j < 5; ++j) t.flags[j] = l.flags[j] ? 1 : 0;
}

}  // namespace

int speedcode(int v, int spmode) {
  if (v <= 0) return 0;
  const int steps = spmode == 1 ? 14 : 28;
  const int step = std::clamp((v * steps + 125) / 126, 1, steps);
  return spmode == 1 ? (step + 1) * 2 : step + 3;
}

int phonespeed(int code, int spmode) {
  if (code == 2) return -1;
  if (code < 4) return 0;
  if (spmode == 1) return (code / 2 - 1) * 126 / 14;
  return (code - 3) * 126 / 28;
}

bool Phones::start(const Endpoint& e, bool advertise, std::string& why) {
  if (!server_.listen(e, why)) return false;
  track_.install();
  track_.onmode = [this] {
    if (power() == shownpower_) return;  // off, then service mode: still off
    shownpower_ = power();
    server_.broadcast("PPA" + shownpower_);
  };
  track_.onswitch = [this](switchpos p) { reportswitch(p); };
  platform::addwaiter(&server_);
  setremote(this);
  if (advertise) advert_.start("vurida", server_.port());
  started_ = true;
  return true;
}

void Phones::stop() {
  if (!started_) return;
  started_ = false;
  setremote(nullptr);
  platform::removewaiter(&server_);
  advert_.stop();
}

// ---- the connection: lines as they arrive, inside any wait --------------------------

void Phones::connected(int id) {
  Session& s = sessions_[id];
  s.name = "#" + std::to_string(id);
  s.heard = msecs();
  sendinfo(id);
}

void Phones::sendinfo(int id) {
  std::vector<std::vector<std::string>> roster;
  for (int i = 1; i < NLOCOS; ++i)
    if (locos[i].active) roster.push_back({rostername(i), std::to_string(i), "S"});
  server_.send(id, "VN2.0");
  server_.send(id, "HTvurida");
  server_.send(id, "Htvurida DCC console");
  server_.send(id, listline("RL" + std::to_string(roster.size()), roster));
  server_.send(id, "PPA" + power());
  server_.send(id, listline("PTT", {{"Turnouts", "Turnout"}, {"Closed", "2"}, {"Thrown", "4"}}));
  if (!switches_.empty()) server_.send(id, listline("PTL", turnoutlist()));
  server_.send(id, listline("PRT", {{"Routes", "Route"}, {"Active", "2"}, {"Inactive", "4"}}));
  std::vector<std::vector<std::string>> routes;
  for (const std::string& r : routenames())
    routes.push_back({r, r, routeshown_ && r == seenroute_ ? "2" : "4"});
  if (!routes.empty()) server_.send(id, listline("PRL", routes));
  server_.send(id, "*" + std::to_string(HEARTBEAT));
}

void Phones::received(int id, const std::string& line) {
  Session& s = sessions_[id];
  s.heard = msecs();
  const Command cmd = parseline(line);
  switch (cmd.kind) {
    case Command::name:
      if (const std::string n = printable(cmd.arg, NAMELENGTH); !n.empty()) s.name = n;
      server_.send(id, "*" + std::to_string(HEARTBEAT));
      return;
    case Command::heartbeaton:
      s.monitored = true;
      return;
    case Command::heartbeatoff:
      s.monitored = false;
      return;
    case Command::quit:
      server_.close(id);
      return;
    case Command::ignored:
    case Command::deviceid:
    case Command::heartbeat:
      return;
    default:
      break;
  }
  if (track_.mode() == 2) return refuse(id, "Service mode: the main track is off");
  // The emergency hold waits for HOME before any phone step runs again: a phone's
  // "track on" is taken here and ends the hold as HOME does.
  if (cmd.kind == Command::power && cmd.op == '1') {
    if (c.emergency) trackasked_ = true;
    return;
  }
  pending_.emplace_back(id, cmd);
  if (pending_.size() > MAXPENDING) pending_.pop_front();
}

void Phones::disconnected(int id) {
  if (auto it = sessions_.find(id); it != sessions_.end()) it->second.gone = true;
}

void Phones::served() {
  const int64_t now = msecs();
  for (auto& [id, s] : sessions_)
    if (s.monitored && !s.gone && now - s.heard > HEARTBEAT * 1000 + GRACEMS) {
      s.expired = true;
      s.heard = now;
    }
  // The emergency stops every locomotive before the loop runs again: phones see it at once.
  if (c.emergency != shownemergency_) report();
  // The turnout list once for all the new turnouts since the last serve: a list for each
  // of a thousand new ones at once would be more than any phone is allowed to fall behind.
  if (listdue_) server_.broadcast(listline("PTL", turnoutlist()));
  listdue_ = false;
}

// ---- the phone step: once a pass, beside the hand throttles -------------------------

void Phones::step() {
  finishstops();
  while (!pending_.empty()) {
    const auto [id, cmd] = pending_.front();
    pending_.pop_front();
    auto it = sessions_.find(id);
    if (it != sessions_.end() && !it->second.gone) apply(id, it->second, cmd);
  }
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    Session& s = it->second;
    if (s.expired && !s.gone) {
      letgoall(it->first, s);
      refuse(it->first, "Heartbeat lost: your locomotives were stopped");
    }
    s.expired = false;
    if (s.gone) {
      letgoall(it->first, s);
      it = sessions_.erase(it);
    } else {
      ++it;
    }
  }
  checklost();
  for (auto& [id, s] : sessions_)
    for (auto& [key, cab] : s.cabs)
      if (cab.hand >= 0) throttle[cab.hand].active = 1;
  checkroute();
  if (!c.emergency) trackasked_ = false;
  report();
}

void Phones::apply(int id, Session& s, const Command& cmd) {
  switch (cmd.kind) {
    case Command::acquire:
    case Command::steal:
      return acquire(id, s, cmd);
    case Command::release:
      return release(id, s, cmd);
    case Command::action:
      return act(id, s, cmd);
    case Command::power:
      if (!c.emergency) ch = ' ';  // the command step raises the emergency
      return;
    case Command::turnout:
      return turnout(id, cmd);
    case Command::route:
      return startroute(id, cmd);
    default:
      return;
  }
}

// A type B throttle and its switch input are left out: the switches, when plugged in,
// would set the functions of the phone's throttle.
int Phones::freethrottle() const {
  for (int i = 0; i < NINPUTS; ++i) {
    const bool typeb = throttle[i].type == TYPE_B || switchinput(i);
    if (!throttle[i].active && !holds(i) && !typeb) return i;
  }
  return -1;
}

// Who else drives the locomotive: another phone's throttle, or a throttle of the
// console that is in use (plugged in, or the keyboard).
Phones::Owner Phones::owner(int loco, const Cab& asking) const {
  for (const auto& [id, s] : sessions_)
    for (const auto& [key, cab] : s.cabs)
      if (&cab != &asking && std::any_of(cab.locos.begin(), cab.locos.end(),
                                         [&](const Held& h) { return h.loco == loco; }))
        return {id, key, false};
  const bool console = follows(locos[loco]) && locos[loco].throttle != asking.hand;
  return {0, 0, console};
}

void Phones::acquire(int id, Session& s, const Command& cmd) {
  int loco = -1;
  if (!cmd.arg.empty() && cmd.arg[0] == 'E') {
    const std::string name = cmd.arg.substr(1);
    for (int i = 1; i < NLOCOS && loco < 0; ++i)
      if (locos[i].active && rostername(i) == name) loco = i;
    if (loco < 0) return refuse(id, "No locomotive '" + printable(name, 40) + "' in the roster");
  } else {
    Address a;
    if (!parseaddress(cmd.target, a)) return;
    if (a.kind != 'S' || a.number < 1 || a.number >= NLOCOS)
      return refuse(id, "Address '" + printable(cmd.target.substr(1), 12) + "' not supported!");
    loco = a.number;
  }
  const std::string addr = address(loco);
  Cab& cab = s.cabs[cmd.key];
  for (Held& h : cab.locos)
    if (h.loco == loco) return sendstate(id, cmd.key, h);
  const Owner o = owner(loco, cab);
  if ((o.session || o.console) && cmd.kind != Command::steal)
    return server_.send(id, throttleline(cmd.key, 'S', addr, addr));
  Cab* from = o.session ? &sessions_.at(o.session).cabs.at(o.key) : nullptr;
  int k = cab.hand >= 0 ? cab.hand : freethrottle();
  if (k < 0 && from && from->locos.size() == 1) k = from->hand;  // its throttle comes along
  if (k < 0) return refuse(id, "No free throttle: all eight hand throttles are in use");
  trinfo before = locos[loco];
  if (from) {
    auto h = std::find_if(from->locos.begin(), from->locos.end(),
                          [&](const Held& x) { return x.loco == loco; });
    before = h->before;
    from->locos.erase(h);
    server_.send(o.session, throttleline(o.key, '-', addr, ""));
    if (from->locos.empty()) giveback(sessions_.at(o.session), *from);
  }
  if (cab.hand < 0) take(s, cab, k);  // may park the locomotive itself: found just below
  if (auto p = std::find_if(parked_.begin(), parked_.end(),
                            [&](const Parked& x) { return x.loco == loco; });
      p != parked_.end()) {
    // Stolen with the other phone's throttle, it was on that only for the phone: it
    // goes back where it was before that phone took it.
    if (!from) before.throttle = static_cast<int16_t>(p->hand);
    parked_.erase(p);
  } else if (auto st = std::find_if(stopping_.begin(), stopping_.end(),
                                    [&](const Stopping& x) { return x.loco == loco; });
             st != stopping_.end()) {
    before = st->before;
    stopping_.erase(st);
  }
  if (cab.locos.empty()) adopt(throttle[cab.hand], locos[loco]);
  tie(loco, cab.hand);
  c.forceupdate = 1;
  cab.locos.push_back({loco, before, {}});
  sendstate(id, cmd.key, cab.locos.back());
}

// The console's own locomotives on that hand throttle must not follow the phone: they
// stay where they are, tied to no throttle, until the phone gives the throttle back.
void Phones::take(Session& s, Cab& cab, int hand) {
  for (int i = 0; i < NLOCOS; ++i)
    if (locos[i].active && locos[i].throttle == hand) {
      locos[i].throttle = PARKED;
      parked_.push_back({i, hand});
    }
  cab.hand = hand;
  cab.before = throttle[hand];
  throttle[hand].lastkeytime = 0;  // no press of the hand throttle's own is pending
  throttle[hand].active = 1;
  c.forceupdate = 1;
  cprintf("Phone %s on throttle %d\r\n", s.name.c_str(), hand + 1);
}

// A locomotive that the console tied to the phone's throttle meanwhile stays tied to it;
// it stops with the phone's, since nothing drives that throttle any more.
void Phones::giveback(Session& s, Cab& cab) {
  if (cab.hand < 0) return;
  for (trinfo& l : locos)
    if (l.active && l.throttle == cab.hand) l.speed = 0;
  restorethrottle(throttle[cab.hand], cab.before);
  unpark(cab.hand);
  cprintf("Phone %s off throttle %d\r\n", s.name.c_str(), cab.hand + 1);
  cab.hand = -1;
  c.forceupdate = 1;
}

void Phones::unpark(int hand) {
  std::erase_if(parked_, [hand](const Parked& p) {
    if (p.hand != hand) return false;
    if (locos[p.loco].throttle == PARKED) locos[p.loco].throttle = static_cast<int16_t>(hand);
    return true;
  });
}

// A locomotive that the phone lets go of stops first, still under control and tied to
// no throttle; the next pass, once the stop has gone out, releases it.
void Phones::letgo(const Cab& cab, const Held& h) {
  trinfo& l = locos[h.loco];
  if (!l.active || l.throttle != cab.hand) return;  // the console has taken it meanwhile
  l.throttle = UNTIED;
  l.speed = 0;
  l.dir = h.before.dir;
  std::copy(std::begin(h.before.flags), std::end(h.before.flags), l.flags);
  stopping_.push_back({h.loco, h.before});
  c.forceupdate = 1;
}

void Phones::letgoall(int id, Session& s) {
  for (auto& [key, cab] : s.cabs) {
    for (const Held& h : cab.locos) {
      letgo(cab, h);
      server_.send(id, throttleline(key, '-', address(h.loco), ""));
    }
    cab.locos.clear();
    giveback(s, cab);
  }
}

// The stopped locomotives are released as they were before the phone took them; one
// that ran before stands now. The panel shows each back on its throttle. One whose hand
// throttle a phone holds is parked again until the phone gives that back, rather than
// follow a phone that has let go of it.
void Phones::finishstops() {
  for (const Stopping& st : stopping_) {
    trinfo& l = locos[st.loco];
    if (l.throttle != UNTIED) continue;  // tied again meanwhile
    const int back = st.before.throttle;
    l.active = st.before.active;
    l.throttle = st.before.throttle;
    l.speed = st.before.speed >= 4 ? 0 : st.before.speed;
    if (l.active && back >= 0 && back < NINPUTS && holds(back)) {
      l.throttle = PARKED;
      parked_.push_back({st.loco, back});
    }
    c.forceupdate = 1;
  }
  stopping_.clear();
}

void Phones::release(int id, Session& s, const Command& cmd) {
  auto it = s.cabs.find(cmd.key);
  if (it == s.cabs.end()) return;
  Cab& cab = it->second;
  for (auto h = cab.locos.begin(); h != cab.locos.end();) {
    if (cmd.target == "*" || cmd.target == address(h->loco)) {
      letgo(cab, *h);
      server_.send(id, throttleline(cmd.key, '-', address(h->loco), ""));
      h = cab.locos.erase(h);
    } else {
      ++h;
    }
  }
  if (cab.locos.empty()) giveback(s, cab);
}

void Phones::act(int id, Session& s, const Command& cmd) {
  auto it = s.cabs.find(cmd.key);
  if (it == s.cabs.end() || it->second.hand < 0) return;
  Cab& cab = it->second;
  std::vector<Held*> targets;
  for (Held& h : cab.locos)
    if (cmd.target == "*" || cmd.target == address(h.loco)) targets.push_back(&h);
  if (targets.empty()) return;
  thinfo& t = throttle[cab.hand];
  const Action a = parseaction(cmd.arg);
  const bool function = a.number >= 0 && a.number <= 4;
  switch (a.kind) {
    case Action::speed:
      t.speed = static_cast<int16_t>(speedcode(a.value, t.spmode));
      for (Held* h : targets) h->shown.code = t.speed;  // the phone knows its own slider
      break;
    case Action::direction:
      t.dir = a.value != 0;
      for (Held* h : targets) h->shown.dir = t.dir ? 1 : 0;
      break;
    case Action::function:  // toggles on the press; the release does nothing
      if (function && a.value == 1) t.flags[flagindex(a.number)] = !t.flags[flagindex(a.number)];
      break;
    case Action::force:
      if (function) t.flags[flagindex(a.number)] = static_cast<int8_t>(a.value);
      break;
    case Action::estop:
      t.speed = 2;
      break;
    case Action::idle:
      t.speed = 0;
      break;
    case Action::queryspeed:
      for (Held* h : targets)
        server_.send(id,
                     throttleline(cmd.key, 'A', address(h->loco),
                                  "V" + std::to_string(phonespeed(view(cab, *h).code, t.spmode))));
      break;
    case Action::querydir:
      for (Held* h : targets)
        server_.send(id, throttleline(cmd.key, 'A', address(h->loco), t.dir ? "R1" : "R0"));
      break;
    case Action::stepmode:  // the locomotive table decides; the phone hears its mode
      for (Held* h : targets)
        server_.send(id, throttleline(cmd.key, 'A', address(h->loco),
                                      "s" + std::to_string(phonestepmode(locos[h->loco].spmode))));
      break;
    default:
      break;
  }
}

void Phones::turnout(int id, const Command& cmd) {
  int n;
  if (!parseturnout(cmd.arg, n) || !validswitch(n))
    return refuse(id, "Turnout '" + printable(cmd.arg, 40) + "' not supported!");
  int d = cmd.op == 'C' ? 1 : 0;
  if (cmd.op == '2') {
    auto known = switches_.find(n);
    d = known != switches_.end() && known->second == 4 ? 1 : 0;
  }
  cprintf("Switch %d%c\r\n", n, d ? '+' : '-');
  setswitch(n, d);
}

void Phones::startroute(int id, const Command& cmd) {
  const std::vector<std::string> names = routenames();
  if (std::find(names.begin(), names.end(), cmd.arg) == names.end())
    return refuse(id, "Route '" + printable(cmd.arg, 40) + "' not found");
  cprintf("Route %s\r\n", cmd.arg.c_str());
  openroute(cmd.arg);
}

// Whichever way a script was started, by a phone or by "r", the phones see it run; by
// its name, since a script opened in place of another may get the same FILE.
void Phones::checkroute() {
  const std::string running = routename();
  if (running == seenroute_) return;
  if (routeshown_) server_.broadcast("PRA4" + seenroute_);
  seenroute_ = running;
  const std::vector<std::string> names = routenames();
  routeshown_ = std::find(names.begin(), names.end(), running) != names.end();
  if (routeshown_) server_.broadcast("PRA2" + running);
}

// A locomotive that the console has tied elsewhere or released is the phone's no more.
void Phones::checklost() {
  for (auto& [id, s] : sessions_)
    for (auto& [key, cab] : s.cabs) {
      for (auto h = cab.locos.begin(); h != cab.locos.end();) {
        const trinfo& l = locos[h->loco];
        if (l.active && l.throttle == cab.hand) {
          ++h;
          continue;
        }
        server_.send(id, throttleline(key, '-', address(h->loco), ""));
        h = cab.locos.erase(h);
      }
      if (cab.locos.empty()) giveback(s, cab);
    }
}

bool Phones::holds(int i) const {
  for (const auto& [id, s] : sessions_)
    for (const auto& [key, cab] : s.cabs)
      if (cab.hand == i) return true;
  return false;
}

bool Phones::trackasked() {
  const bool asked = trackasked_ && c.emergency;
  trackasked_ = false;
  return asked;
}

// Quit: every locomotive and throttle that a phone holds goes back to its record from
// before, so the setup file is written as without phones.
void Phones::quit() {
  for (const Stopping& st : stopping_) restoreloco(locos[st.loco], st.before);
  stopping_.clear();
  for (auto& [id, s] : sessions_)
    for (auto& [key, cab] : s.cabs) {
      for (const Held& h : cab.locos) restoreloco(locos[h.loco], h.before);
      cab.locos.clear();
      if (cab.hand >= 0) restorethrottle(throttle[cab.hand], cab.before);
      if (cab.hand >= 0) unpark(cab.hand);
      cab.hand = -1;
    }
}

// ---- what the phones are told ------------------------------------------------------

Phones::Shown Phones::view(const Cab& cab, const Held& h) const {
  const thinfo& t = throttle[cab.hand];
  Shown v;
  v.code = c.emergency ? 2 : t.speed;
  v.dir = t.dir ? 1 : 0;
  v.spmode = locos[h.loco].spmode;
  for (int j = 0; j < 5; ++j) v.flags[j] = t.flags[j] ? 1 : 0;
  return v;
}

// The acquire is confirmed with the function labels; the report at the end of the step
// sends the rest, since nothing of it has been shown yet.
void Phones::sendstate(int id, char key, Held& h) {
  const std::string addr = address(h.loco);
  server_.send(id, throttleline(key, '+', addr, ""));
  server_.send(id, labelsline(key, addr, LABELS));
  h.shown = {};
}

void Phones::report() {
  shownemergency_ = c.emergency;
  for (auto& [id, s] : sessions_) {
    if (s.gone) continue;
    for (auto& [key, cab] : s.cabs) {
      if (cab.hand < 0) continue;
      for (Held& h : cab.locos) {
        const Shown v = view(cab, h);
        const std::string addr = address(h.loco);
        // Copies of the bindings: clang 14 cannot capture a structured binding.
        auto tell = [this, &addr, id = id, key = key](const std::string& what) {
          server_.send(id, throttleline(key, 'A', addr, what));
        };
        for (int n = 0; n < 5; ++n)
          if (v.flags[flagindex(n)] != h.shown.flags[flagindex(n)])
            tell("F" + std::to_string(v.flags[flagindex(n)]) + std::to_string(n));
        if (v.code != h.shown.code)
          tell("V" + std::to_string(phonespeed(v.code, throttle[cab.hand].spmode)));
        if (v.dir != h.shown.dir) tell(v.dir ? "R1" : "R0");
        if (v.spmode != h.shown.spmode) tell("s" + std::to_string(phonestepmode(v.spmode)));
        h.shown = v;
      }
    }
  }
}

void Phones::reportswitch(switchpos p) {
  const int state = p.d ? 2 : 4;
  const bool fresh = !switches_.count(p.n);
  switches_[p.n] = state;
  listdue_ = listdue_ || fresh;
  server_.broadcast("PTA" + std::to_string(state) + "T" + std::to_string(p.n));
}

std::string Phones::power() const {
  const int mode = track_.mode();
  return mode < 0 ? "2" : mode == 1 ? "1" : "0";
}

std::vector<std::vector<std::string>> Phones::turnoutlist() const {
  std::vector<std::vector<std::string>> list;
  for (const auto& [n, state] : switches_)
    list.push_back({"T" + std::to_string(n), "Switch " + std::to_string(n), std::to_string(state)});
  return list;
}

// The route scripts of the current folder: "NAME.rot" gives NAME. Names that would not
// survive the protocol's separators are left out.
std::vector<std::string> Phones::routenames() const {
  std::vector<std::string> names;
  const std::string suffix = ROUTESUFFIX;
  for (const std::string& f : platform::findfiles(suffix)) {
    if (f.size() <= suffix.size() || f.compare(f.size() - suffix.size(), suffix.size(), suffix))
      continue;
    const std::string name = f.substr(0, f.size() - suffix.size());
    if (printable(name, name.size()) != name ||
        name.find_first_of("]}|{[<;>/") != std::string::npos)
      continue;
    names.push_back(name);
  }
  return names;
}

}  // namespace withrottle
