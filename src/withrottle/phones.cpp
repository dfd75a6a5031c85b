#include "withrottle/phones.h"

#include <algorithm>

#include "operate/switches.h"
#include "platform/conio.h"
#include "platform/unicode.h"
#include "platform/waiters.h"
#include "roster/roster.h"

namespace withrottle {

namespace {

const std::vector<std::string> LABELS = {"Light", "F1", "F2", "F3", "F4"};

std::string address(int loco) { return "S" + std::to_string(loco); }

// The speed-step mode as phones number it: 2 for 28 steps, 8 for 14.
int phonestepmode(int spmode) { return spmode == 1 ? 8 : 2; }

// The layer carries the throttle key as an int; on the line it is one character.
char key(int k) { return static_cast<char>(k); }

}  // namespace

bool Phones::start(const Endpoint& e, bool advertise, std::string& why) {
  // Nothing has been joined yet at this point, so a failed start leaves nothing for stop() to
  // undo.
  if (!server_.listen(e, why)) return false;
  platform::addwaiter(&server_);
  layer_.join();
  if (advertise) advert_.start("vurida", server_.port(), scopeof(server_.bound()));
  started_ = true;
  return true;
}

void Phones::stop() {
  if (!started_) return;
  started_ = false;
  for (auto& [conn, link] : links_) layer_.close(link->session);
  links_.clear();
  layer_.timer(this, -1);
  layer_.leave();
  platform::removewaiter(&server_);
  advert_.stop();
}

// ---- the connection: lines as they arrive, inside any wait --------------------------

void Phones::connected(int id) {
  // Held by pointer, so the Link's address stays the same for the layer when it moves into the
  // map.
  auto link = std::make_unique<Link>(*this, id);
  link->session = layer_.open(*link, "Phone");
  links_[id] = std::move(link);
  sendinfo(id);
}

void Phones::sendinfo(int id) {
  server_.send(id, "VN2.0");
  server_.send(id, "HTvurida");
  server_.send(id, "Htvurida DCC console");
  if (webport_) server_.send(id, "PW" + std::to_string(webport_));
  server_.send(id, rosterlist());
  server_.send(id, "PPA" + std::to_string(layer_.powerstate()));
  server_.send(id, listline("PTT", {{"Turnouts", "Turnout"}, {"Closed", "2"}, {"Thrown", "4"}}));
  // The lists also when empty: a phone shows no routes until it has seen one.
  server_.send(id, turnouts());
  server_.send(id, listline("PRT", {{"Routes", "Route"}, {"Active", "2"}, {"Inactive", "4"}}));
  const std::string routes = routelist();
  server_.send(id, routes);
  if (links_.size() == 1) routesshown_ = routes;  // what every phone has
  server_.send(id, "*" + std::to_string(HEARTBEAT));
}

void Phones::received(int id, const std::string& line) {
  auto it = links_.find(id);
  if (it == links_.end()) return;
  Link& link = *it->second;
  // The layer hears of each line before it is parsed, even one that turns out to be ignored. That
  // is why a bare "*" needs no case in apply().
  layer_.heard(link.session);
  apply(link, parseline(line));
}

void Phones::apply(Link& link, const Command& cmd) {
  const int s = link.session;
  switch (cmd.kind) {
    case Command::name:
      layer_.name(s, platform::foldascii(cmd.arg, remote::Sessions::NAMELENGTH));
      return link.send("*" + std::to_string(HEARTBEAT));
    case Command::deviceid:
      return layer_.identify(s, printable(cmd.arg, 64));
    case Command::heartbeaton:
      return layer_.monitor(s, true);
    case Command::heartbeatoff:
      return layer_.monitor(s, false);
    case Command::quit:
      return link.close();
    case Command::acquire:
    case Command::steal:
      return acquire(link, cmd);
    case Command::release:
      return layer_.release(s, cmd.key, target(cmd));
    case Command::action:
      return act(link, cmd);
    case Command::power:
      return layer_.power(s, cmd.op == '1');
    case Command::turnout: {
      int n;
      if (!parseturnout(cmd.arg, n) || !validswitch(n))
        return link.alert("Turnout '" + printable(cmd.arg, 40) + "' not supported!");
      return layer_.turnout(s, n, cmd.op);
    }
    case Command::route:
      return layer_.route(s, printable(cmd.arg, 64));
    default:
      return;
  }
}

void Phones::disconnected(int id) {
  // An id that is already gone, as after stop(), is ignored.
  auto it = links_.find(id);
  if (it == links_.end()) return;
  layer_.close(it->second->session);
  links_.erase(it);
}

bool Phones::served() {
  const bool forloop = layer_.served();
  newsdue_ = -1;
  for (auto& [conn, link] : links_)
    if (const int64_t at = link->telldue(msecs()); at >= 0 && (newsdue_ < 0 || at < newsdue_))
      newsdue_ = at;
  layer_.timer(this, newsdue_);
  if (msecs() - lookedat_ >= LOOKMS) {
    lookedat_ = msecs();
    server_.dropsilent(SILENTMS);
    relistroutes();
  }
  return forloop;
}

// A route script put into the folder (or taken away) while phones are connected: they
// could not start it until it ran once otherwise.
void Phones::relistroutes() {
  const std::string now = routelist();
  if (now == routesshown_) return;
  routesshown_ = now;
  for (auto& [conn, link] : links_) link->send(now);
}

// The locomotive a throttle command names: its number, ALL for "*", 0 for none.
int Phones::target(const Command& cmd) const {
  // "S3" gives 3, while "S128", "L4014" and malformed text give 0. act() drops a 0 itself; a
  // release passes it on to the layer.
  if (cmd.target == "*") return remote::ALL;
  Address a;
  if (!parseaddress(cmd.target, a) || a.kind != 'S' || a.number < 1 || a.number > 127) return 0;
  return a.number;
}

void Phones::acquire(Link& link, const Command& cmd) {
  int loco = -1;
  if (!cmd.arg.empty() && cmd.arg[0] == 'E') {
    const std::string name = cmd.arg.substr(1);
    for (const auto& [n, rostered] : layer_.roster())
      if (loco < 0 && listname(rostered) == name) loco = n;
    if (loco < 0) return link.alert("No locomotive '" + printable(name, 40) + "' in the roster");
  } else {
    Address a;
    if (!parseaddress(cmd.target, a)) return;
    const std::string number = printable(cmd.target.substr(1), 12);
    if (a.kind == 'L')
      return link.alert("Long address '" + number +
                        "' not supported: vurida drives short addresses 1-127");
    if (a.number < 1 || a.number > 127)
      return link.alert("Address '" + number + "' not supported: addresses 1-127 work");
    loco = a.number;
  }
  layer_.acquire(link.session, cmd.key, loco, cmd.kind == Command::steal);
}

void Phones::act(Link& link, const Command& cmd) {
  const int s = link.session;
  const int loco = target(cmd);
  if (loco == 0) return;
  const Action a = parseaction(cmd.arg);
  switch (a.kind) {
    case Action::speed:
      // A negative value goes through unchanged; the layer gets it as the phone sent it.
      return layer_.speed(s, cmd.key, loco, a.value);
    case Action::direction:
      return layer_.direction(s, cmd.key, loco, a.value != 0);
    case Action::function:
      // Checked before the layer sees the number, for buttons and forced functions alike.
      if (a.number >= remote::NFUNCTIONS) return nofunction(link);
      return layer_.button(s, cmd.key, loco, a.number, a.value == 1);
    case Action::force:
      if (a.number >= remote::NFUNCTIONS) return nofunction(link);
      return layer_.force(s, cmd.key, loco, a.number, a.value == 1);
    case Action::estop:
      return layer_.estop(s, cmd.key, loco);
    case Action::idle:
      return layer_.idle(s, cmd.key, loco);
    case Action::queryspeed:
      return layer_.query(s, cmd.key, loco, remote::Sessions::askspeed);
    case Action::querydir:
      return layer_.query(s, cmd.key, loco, remote::Sessions::askdirection);
    case Action::stepmode:  // the locomotive table decides; the phone hears its mode
      return layer_.query(s, cmd.key, loco, remote::Sessions::askstepmode);
    default:
      return;
  }
}

// The locomotives under control; a phone shows the labelled functions of these.
std::string Phones::rosterlist() const {
  std::vector<std::vector<std::string>> roster;
  for (const auto& [loco, name] : layer_.roster())
    roster.push_back({listname(name), std::to_string(loco), "S"});
  return listline("RL" + std::to_string(roster.size()), roster);
}

// The labels of F0-F4 that a phone shows for a locomotive: its roster entry's, where
// it labels its functions (unlabelled ones left empty, as the roster's own server
// does), else the console's own.
std::vector<std::string> Phones::labels(int loco) const {
  const roster::Entry* e = layer_.rostered(loco);
  if (!e || !e->haslabels) return LABELS;
  std::vector<std::string> labels(remote::NFUNCTIONS);
  for (const auto& [n, f] : e->functions)
    if (n < remote::NFUNCTIONS) labels[size_t(n)] = listname(f.label);
  return labels;
}

// A button the layout's locomotives do not have: said once a session, not at every press.
void Phones::nofunction(Link& link) {
  // The flag lives in the Link, so a phone that connects again is told once more.
  if (link.toldfunctions) return;
  link.toldfunctions = true;
  link.alert("Functions F0 (light) to F4 only: vurida's locomotives have no F5 and above");
}

std::string Phones::turnouts() const {
  std::vector<std::vector<std::string>> entries;
  for (const auto& [n, closed] : layer_.turnouts())
    entries.push_back({turnoutname(n), "Switch " + std::to_string(n), closed ? "2" : "4"});
  return listline("PTL", entries);
}

// A switch set is news for every phone alike: the line is made once for all of them.
const std::string& Phones::turnoutline(int n, bool closed) {
  if (switchline_.empty() || n != switchshown_ || closed != closedshown_) {
    switchshown_ = n;
    closedshown_ = closed;
    switchline_ = std::string("PTA") + (closed ? "2" : "4") + turnoutname(n);
  }
  return switchline_;
}

std::string Phones::routelist() const {
  std::vector<std::vector<std::string>> list;
  for (const auto& [name, active] : layer_.routes())
    list.push_back({name, name, active ? "2" : "4"});
  return listline("PRL", list);
}

// ---- what a phone is told --------------------------------------------------------------

void Phones::Link::action(int k, int loco, const std::string& what) {
  // Key '0', locomotive 3 and "V12" make M0AS3<;>V12.
  send(throttleline(key(k), 'A', address(loco), what));
}

// The acquire is confirmed with the function labels; the state follows as actions.
void Phones::Link::acquired(int k, int loco) {
  send(throttleline(key(k), '+', address(loco), ""));
  send(labelsline(key(k), address(loco), phones_.labels(loco)));
}

void Phones::Link::inuse(int k, int loco) {
  // The address stands in both halves, as in M0SS3<;>S3; S is also the letter with which a phone
  // asks to steal.
  send(throttleline(key(k), 'S', address(loco), address(loco)));
}

void Phones::Link::released(int k, int loco) { send(throttleline(key(k), '-', address(loco), "")); }

void Phones::Link::speed(int k, int loco, int v) { action(k, loco, "V" + std::to_string(v)); }

void Phones::Link::direction(int k, int loco, bool forward) {
  action(k, loco, forward ? "R1" : "R0");
}

void Phones::Link::function(int k, int loco, int n, bool on) {
  // The state comes before the number, so F12 means function 2 on, not function 12.
  action(k, loco, std::string("F") + (on ? "1" : "0") + std::to_string(n));
}

void Phones::Link::stepmode(int k, int loco, int spmode) {
  action(k, loco, "s" + std::to_string(phonestepmode(spmode)));
}

void Phones::Link::alert(const std::string& text) { send("HM" + text); }

void Phones::Link::power(int state) { send("PPA" + std::to_string(state)); }

// Every switch set is one line, a new switch too: a bus walking its addresses would
// otherwise have the whole list sent again and again. News waits a moment to share its
// write with more (Server::NEWSMS); anything else the phone is told goes at once, with
// the news before it.
void Phones::Link::turnout(int n, bool closed) { post(phones_.turnoutline(n, closed)); }

// The first news of a while falls due NEWSMS later: the layer is told at once, as news
// of the console's pass may be followed by no serve for a while.
void Phones::newsdue(int64_t at) {
  if (newsdue_ >= 0 && newsdue_ <= at) return;
  newsdue_ = at;
  layer_.timer(this, at);
}

void Phones::Link::post(const std::string& line) {
  if (news_.empty()) {
    newsat_ = msecs();
    phones_.newsdue(newsat_ + NEWSMS + NEWSMS / 2);
  }
  news_ += line;
  news_ += '\n';
}

int64_t Phones::Link::telldue(int64_t now) {
  if (newsat_ >= 0 && now - newsat_ >= NEWSMS) tellnews();
  return newsat_ < 0 ? -1 : newsat_ + NEWSMS + NEWSMS / 2;
}

// The news goes before the line: a phone hears every change in order.
void Phones::Link::send(const std::string& line) {
  tellnews();
  phones_.server_.send(conn_, line);
}

void Phones::Link::tellnews() {
  if (news_.empty()) return;
  news_.pop_back();  // the server ends the last line
  phones_.server_.send(conn_, news_);
  news_.clear();
  newsat_ = -1;
}

void Phones::Link::routelist() {
  phones_.routesshown_ = phones_.routelist();
  send(phones_.routesshown_);
}

void Phones::Link::rosterlist() { send(phones_.rosterlist()); }

void Phones::Link::route(const std::string& name, bool active) {
  send((active ? "PRA2" : "PRA4") + name);
}

void Phones::Link::close() {
  tellnews();
  phones_.server_.close(conn_);
}

}  // namespace withrottle
