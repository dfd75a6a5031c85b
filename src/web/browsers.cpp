#include "web/browsers.h"

#include <algorithm>
#include <random>

#include "operate/locoupdate.h"
#include "operate/remote.h"
#include "operate/routes.h"
#include "platform/conio.h"
#include "platform/waiters.h"
#include "roster/roster.h"
#include "state/tables.h"

namespace web {

namespace {

const char* const KIND = "Browser";
const char* const NOPIN = "Enter the pin to drive";

}  // namespace

std::string newtoken() {
  std::random_device random;
  static const char* const hex = "0123456789abcdef";
  std::string token;
  // Four words of eight hex digits give 32 characters, the lowest four bits of each word first:
  // 1234ABCDh becomes "dcba4321".
  for (int i = 0; i < 4; ++i)
    for (uint32_t word = random(), n = 0; n < 8; ++n, word >>= 4) token += hex[word & 15];
  return token;
}

bool Browsers::start(const Endpoint& e, std::string& why) {
  // Nothing is joined or registered until listening has succeeded, so a failed start needs no
  // stop.
  if (!server_.listen(e, why)) return false;
  layer_.join();
  platform::addwaiter(&server_);
  started_ = true;
  return true;
}

void Browsers::stop() {
  if (!started_) return;
  started_ = false;
  platform::removewaiter(&server_);
  for (auto& [token, s] : sessions_) layer_.close(s->id);
  sessions_.clear();
  layer_.timer(this, -1);
  layer_.leave();
}

// ---- pages ---------------------------------------------------------------------------

Browsers::Session* Browsers::sessionof(int page) {
  for (auto& [token, s] : sessions_)
    if (s->page == page) return s.get();
  return nullptr;
}

void Browsers::connected(int page) {
  auto s = std::make_unique<Session>();
  s->owner = this;
  s->token = newtoken();
  s->page = page;
  s->id = layer_.open(*s, KIND);
  s->driving = !pin_.needed();
  s->heard = msecs();
  heard_ = true;
  tell(page,
       {{"type", "hello"}, {"session", s->token}, {"pin", pin_.needed()}, {"driving", s->driving}});
  shownsources_ = sources();  // the other pages hear what changed at the next serve
  switches_ = layer_.turnouts();
  switchesmoved_ = true;
  server_.send(page, layoutmessage(layout(ALLPARTS)));
  // A page that comes back keeps its cards until it hears whether it has its session.
  s->showncabs = text({{"type", "cabs"}, {"cabs", json::array()}});
  sessions_[s->token] = std::move(s);
}

void Browsers::disconnected(int page, bool closed) {
  Session* s = sessionof(page);
  if (!s) return;
  // Page 0 means no link. Unless the page was closed for good, the session and its cabs stay for a
  // rejoin, and the time allowed for it counts from here.
  s->page = 0;
  s->heard = msecs();
  if (closed) end(*s);
}

void Browsers::dropped(int page, const std::string& why) {
  if (Session* s = sessionof(page)) {
    s->heard = msecs();
    layer_.heard(s->id);
  }
  refuse(page, why);
}

void Browsers::received(int page, const std::string& message) {
  Session* s = sessionof(page);
  if (!s) return;
  s->heard = msecs();
  heard_ = true;
  layer_.heard(s->id);
  const Request r = parserequest(message);
  if (r.kind == Request::bad) return refuse(page, r.why);
  apply(*s, r);
}

void Browsers::apply(Session& s, const Request& r) {
  switch (r.kind) {
    case Request::alive:  // answered, so that the page sees the console is there
      return tell(s.page, {{"type", "alive"}});
    case Request::bye:
      return end(s);
    case Request::rejoin:
      return rejoin(s, r.text);
    case Request::pin:
      return trypin(s, r.text);
    case Request::emergency:  // whoever may watch the layout may stop it
      return layer_.power(s.id, false);
    default:
      if (!s.driving) return refuse(s.page, NOPIN);
      return drive(s, r);
  }
}

// The page's address waits longer after each wrong try; other pages are not held up.
void Browsers::trypin(Session& s, const std::string& tried) {
  const std::string address = server_.address(s.page);
  switch (pin_.check(tried, address, msecs())) {
    case Pin::right:
      s.driving = true;
      return sendaccess(s);
    case Pin::wrong:
      return refuse(s.page, "Wrong pin");
    case Pin::wait: {
      const int64_t seconds = (pin_.waiting(address, msecs()) + 999) / 1000;
      return refuse(s.page, "Wait " + std::to_string(seconds) +
                                (seconds == 1 ? " second" : " seconds") + " before the next try");
    }
  }
}

void Browsers::drive(Session& s, const Request& r) {
  if (r.cab && !s.cabs.count(r.cab))
    return refuse(s.page, "No throttle " + std::to_string(r.cab) + " on this page");
  switch (r.kind) {
    case Request::take: {
      const bool steal = s.stealable == r.number;
      s.stealable = 0;
      const int key = s.nextcab++;
      s.cabs[key] = 0;  // waits for the layer's answer
      return layer_.acquire(s.id, key, r.number, steal);
    }
    case Request::speed:
      return layer_.speed(s.id, r.cab, remote::ALL, r.number);
    case Request::direction:
      return layer_.direction(s.id, r.cab, remote::ALL, r.on);
    case Request::stop:
      return layer_.estop(s.id, r.cab, remote::ALL);
    case Request::release:
      return layer_.release(s.id, r.cab, remote::ALL);
    case Request::function:
      return layer_.force(s.id, r.cab, remote::ALL, r.number, r.on);
    case Request::resume:
      return layer_.power(s.id, true);
    case Request::switchto:
      return layer_.turnout(s.id, r.number, r.on ? 'T' : 'C');
    case Request::route:
      return layer_.route(s.id, r.text);
    default:
      return;
  }
}

// A page back after its link was lost: it takes its old session back with the
// throttles, and the session it was given on connecting goes.
void Browsers::rejoin(Session& fresh, const std::string& token) {
  auto it = sessions_.find(token);
  if (it == sessions_.end()) return gone(fresh, token);
  if (it->second.get() == &fresh) return;
  Session& old = *it->second;
  const int page = fresh.page;
  if (old.page) server_.close(old.page);  // the same page twice: the newer one has it
  fresh.page = 0;
  end(fresh);
  old.page = page;
  old.heard = msecs();
  tell(page, {{"type", "hello"},
              {"session", old.token},
              {"pin", pin_.needed()},
              {"driving", old.driving}});
  old.showncabs.clear();
  sendcabs(old);
}

// A page back with a session that is no more: its cards go, and it is told why.
void Browsers::gone(Session& fresh, const std::string& token) {
  const bool away = std::find(away_.begin(), away_.end(), token) != away_.end();
  tell(fresh.page, {{"type", "gone"},
                    {"why", away ? "this page was away for more than 10 seconds"
                                 : "the console was restarted"}});
  fresh.showncabs.clear();
  sendcabs(fresh);
}

// The session's locomotives stop and are released at once, and its page is closed.
void Browsers::end(Session& s) {
  // A copy, because erase destroys the session and its own token with it.
  const std::string token = s.token;
  if (s.page) server_.close(s.page);
  layer_.close(s.id);
  sessions_.erase(token);
}

void Browsers::sendaccess(const Session& s) {
  tell(s.page, {{"type", "access"}, {"pin", pin_.needed()}, {"driving", s.driving}});
}

// ---- what the layer tells a page -------------------------------------------------------

void Browsers::Session::acquired(int key, int loco) {
  cabs[key] = loco;
  owner->heard_ = true;
}

void Browsers::Session::inuse(int key, int loco) {
  cabs.erase(key);
  stealable = loco;
  alert("Locomotive " + std::to_string(loco) +
        " is driven from elsewhere: Take throttle again to take it over");
}

void Browsers::Session::released(int key, int) {
  cabs.erase(key);
  owner->heard_ = true;
}

void Browsers::Session::turnout(int, bool) { owner->switchesmoved_ = true; }

void Browsers::Session::lost(int, int loco, const std::string& why) {
  alert("Locomotive " + std::to_string(loco) + " was " + why);
}

void Browsers::Session::alert(const std::string& text) {
  if (page) owner->refuse(page, text);
}

// The layer ended the session (it cannot be told again): the page is closed.
void Browsers::Session::close() {
  if (page) owner->server_.close(page);
  page = 0;
  // The object is not erased here, while the layer is still calling it; id 0 makes checklost end
  // it on its next pass.
  id = 0;
}

// ---- pushed to the pages ----------------------------------------------------------------

void Browsers::sendcabs(Session& s) {
  if (!s.page) return;
  json list = json::array();
  for (const auto& [key, loco] : s.cabs) {
    const int hand = locos[loco].throttle;
    for (const auto& [held, st] : layer_.state(s.id, key))
      list.push_back({{"cab", key},
                      {"loco", held},
                      {"throttle", hand >= 0 && hand < NTHROTTLES ? hand + 1 : 0},
                      {"speed", st.speed},
                      {"forward", st.forward},
                      {"steps", st.spmode == 1 ? 14 : 28},
                      {"functions", st.functions}});
  }
  const std::string now = text({{"type", "cabs"}, {"cabs", list}});
  if (now == s.showncabs) return;
  s.showncabs = now;
  server_.send(s.page, now);
}

// The route scripts on disk are read again once a second at most; the rest is taken
// anew each time.
Browsers::Sources Browsers::sources() {
  Sources now;
  now.console = consolecells();
  now.power = layer_.powerstate();
  now.emergency = c.emergency != 0;
  for (int i = 0; i < NTHROTTLES; ++i) now.rows[i] = shownthrottle(i);
  for (int i = 0; i < NINPUTS; ++i) now.held[i] = remotes() && remotes()->holds(i);
  for (int j = 0; j < NLOCOS; ++j)
    if (locos[j].active) now.ties[j] = (locos[j].throttle + 1) * (locos[j].inv ? -1 : 1);
  now.route = routename();
  now.roster = layer_.roster();
  now.rosterversion = layer_.rosterversion();
  if (msecs() - routesat_ >= ROUTESMS) {
    now.routes = layer_.routes();
    routesat_ = msecs();
  } else {
    now.routes = shownsources_.routes;
  }
  return now;
}

// The locomotives a page may pick by name, each with its functions' labels and whether
// each acts while held (a roster's non-lockable ones):
//   [{"loco":6,"name":"K\u00f6f II","functions":[{"label":"Licht","momentary":false},...]}]
// Without the operator's roster the page keeps its own labels and toggles every button.
json Browsers::roster() const {
  json list = json::array();
  for (const auto& [loco, name] : shownsources_.roster) {
    json entry = {{"loco", loco}, {"name", name}};
    if (const roster::Entry* e = layer_.rostered(loco); e && e->haslabels) {
      json functions = json::array();
      for (int n = 0; n < remote::NFUNCTIONS; ++n) {
        const auto f = e->functions.find(n);
        functions.push_back({{"label", f == e->functions.end() ? "" : f->second.label},
                             {"momentary", layer_.momentary(loco, n)}});
      }
      entry["functions"] = functions;
    }
    list.push_back(entry);
  }
  return list;
}

// The parts of the layout whose sources differ between a and b.
unsigned Browsers::differing(const Sources& a, const Sources& b) {
  unsigned parts = 0;
  if (a.power != b.power || a.emergency != b.emergency) parts |= TRACK;
  if (a.rows != b.rows || a.held != b.held || a.ties != b.ties || a.emergency != b.emergency)
    parts |= THROTTLES;
  if (a.routes != b.routes) parts |= ROUTES;
  if (a.route != b.route) parts |= ROUTE;
  if (a.console != b.console) parts |= CONSOLE;
  if (a.roster != b.roster || a.rosterversion != b.rosterversion) parts |= ROSTER;
  return parts;
}

// The parts asked for, from the sources the pages are told.
std::map<std::string, std::string> Browsers::layout(unsigned parts) {
  json all = json::object();
  if (parts & TRACK) all["track"] = trackstate(shownsources_.power);
  if (parts & THROTTLES) all["throttles"] = throttlerows();
  if (parts & ROUTES) {
    json routes = json::array();
    for (const auto& [name, active] : shownsources_.routes) routes.push_back(name);
    all["routes"] = std::move(routes);
  }
  if (parts & ROUTE) all["route"] = routename();
  if (parts & CONSOLE) all["console"] = consolelines();
  if (parts & ROSTER) all["roster"] = roster();
  std::map<std::string, std::string> texts;
  for (const auto& [part, value] : all.items()) texts[part] = text(value);
  if (parts & SWITCHES) texts["switches"] = switchestext();
  return texts;
}

// [{"number":5,"thrown":true},...] in the order of the switches' numbers.
std::string Browsers::switchestext() const {
  std::string list = "[";
  for (const auto& [n, closed] : switches_) {
    if (list.size() > 1) list += ',';
    list += "{\"number\":" + std::to_string(n) + ",\"thrown\":" + (closed ? "false" : "true") + "}";
  }
  return list + "]";
}

// A layout message of the parts given, each a member.
std::string Browsers::layoutmessage(const std::map<std::string, std::string>& parts) {
  std::string message = "{";
  for (const auto& [part, value] : parts) message += "\"" + part + "\":" + value + ",";
  return message + "\"type\":\"layout\"}";
}

// Lost pages are looked for at every serve, which every wait of the console does at
// least once a second. With no page open nothing is built and no timer kept.
void Browsers::served() {
  layer_.served();
  checklost();
  settimer(server_.pages() ? look() : -1);
}

// Tells the pages what changed, unless they were told within LOOKMS; the console
// (lines that a busy bus scrolls at every pass) only every CONSOLEMS, and the switches
// (a list that a bus walking the addresses changes at every look) every SWITCHESMS.
// The time a serve is wanted for what was held back, or -1: a little after it is due,
// as a busy console's next pass or a page's message usually comes first.
int64_t Browsers::look() {
  const int64_t t = msecs();
  const int64_t fallback = lookedat_ + 2 * LOOKMS;
  if (t < lookedat_ + LOOKMS && timerat_ == fallback) return fallback;  // held back already
  Sources now = sources();
  unsigned parts = differing(now, shownsources_) | (heard_ ? unsigned{CARDS} : 0u);
  if (switchesmoved_ && t >= switchesat_ + SWITCHESMS) parts |= SWITCHES;
  const bool consoleheld = parts & CONSOLE && t < consoleat_ + CONSOLEMS;
  if (consoleheld) {
    parts &= ~unsigned{CONSOLE};
    now.console = shownsources_.console;  // so that it differs again at the next look
  }
  if (parts && t < lookedat_ + LOOKMS) return fallback;
  if (parts & SWITCHES) {
    switches_ = layer_.turnouts();
    switchesat_ = t;
    switchesmoved_ = false;
  }
  if (parts & CONSOLE) consoleat_ = t;
  if (parts) {
    shownsources_ = std::move(now);
    heard_ = false;
    sendlayout(parts & ALLPARTS);
    if (parts & (CARDS | THROTTLES | TRACK))
      for (auto& [token, s] : sessions_) sendcabs(*s);
  }
  int64_t next = -1;
  const auto pending = [&next](int64_t at) { next = next < 0 ? at : std::min(next, at); };
  if (consoleheld) pending(consoleat_ + CONSOLEMS + LOOKMS);
  if (switchesmoved_) pending(switchesat_ + SWITCHESMS + LOOKMS);
  return next;
}

// The server serves again at that time of msecs(), or never for -1.
void Browsers::settimer(int64_t at) {
  if (at == timerat_) return;
  timerat_ = at;
  server_.again(at < 0 ? -1 : int(std::max<int64_t>(at - msecs(), 0)));
}

// The parts that changed since they were last sent go to every page, in one message.
void Browsers::sendlayout(unsigned parts) {
  lookedat_ = msecs();
  std::map<std::string, std::string> changed = layout(parts);
  std::erase_if(changed, [this](const auto& part) { return shown_[part.first] == part.second; });
  if (changed.empty()) return;
  for (const auto& [part, value] : changed) shown_[part] = value;
  server_.broadcast(layoutmessage(changed));
}

// A page without a link, or silent on its link, for LOSTMS lets go of its locomotives.
void Browsers::checklost() {
  const int64_t now = msecs();
  std::vector<Session*> lost;
  for (auto& [token, s] : sessions_)
    if (!s->id || now - s->heard > LOSTMS) lost.push_back(s.get());
  for (Session* s : lost) {
    away_.push_back(s->token);
    if (away_.size() > MAXAWAY) away_.pop_front();
    end(*s);
  }
  int64_t next = -1;
  for (auto& [token, s] : sessions_)
    if (next < 0 || s->heard + LOSTMS + 1 < next) next = s->heard + LOSTMS + 1;
  layer_.timer(this, next);
}

}  // namespace web
