#include "web/browsers.h"

#include <algorithm>
#include <random>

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
  for (int i = 0; i < 4; ++i)
    for (uint32_t word = random(), n = 0; n < 8; ++n, word >>= 4) token += hex[word & 15];
  return token;
}

bool Browsers::start(const Endpoint& e, std::string& why) {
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
  tell(page,
       {{"type", "hello"}, {"session", s->token}, {"pin", pin_.needed()}, {"driving", s->driving}});
  json all = layout();
  all["type"] = "layout";
  tell(page, all);
  // A page that comes back keeps its cards until it hears whether it has its session.
  s->showncabs = text({{"type", "cabs"}, {"cabs", json::array()}});
  sessions_[s->token] = std::move(s);
}

void Browsers::disconnected(int page, bool closed) {
  Session* s = sessionof(page);
  if (!s) return;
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
  const std::string token = s.token;
  if (s.page) server_.close(s.page);
  layer_.close(s.id);
  sessions_.erase(token);
}

void Browsers::sendaccess(const Session& s) {
  tell(s.page, {{"type", "access"}, {"pin", pin_.needed()}, {"driving", s.driving}});
}

// ---- what the layer tells a page -------------------------------------------------------

void Browsers::Session::acquired(int key, int loco) { cabs[key] = loco; }

void Browsers::Session::inuse(int key, int loco) {
  cabs.erase(key);
  stealable = loco;
  alert("Locomotive " + std::to_string(loco) +
        " is driven from elsewhere: Take throttle again to take it over");
}

void Browsers::Session::released(int key, int) { cabs.erase(key); }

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

json Browsers::layout() {
  json switches = json::array();
  for (const auto& [n, closed] : layer_.turnouts())
    switches.push_back({{"number", n}, {"thrown", !closed}});
  if (msecs() - routesat_ >= ROUTESMS) {
    routes_ = layer_.routes();
    routesat_ = msecs();
  }
  json routes = json::array();
  for (const auto& [name, active] : routes_) routes.push_back(name);
  return {{"track", trackstate(layer_.powerstate())},
          {"throttles", throttlerows()},
          {"switches", switches},
          {"routes", routes},
          {"route", routename()},
          {"roster", roster()},
          {"console", consolelines()}};
}

// The locomotives a page may pick by name, each with its functions' labels and whether
// each acts while held (a roster's non-lockable ones):
//   [{"loco":6,"name":"K\u00f6f II","functions":[{"label":"Licht","momentary":false},...]}]
// Without the operator's roster the page keeps its own labels and toggles every button.
const json& Browsers::roster() {
  std::vector<std::pair<int, std::string>> now = layer_.roster();
  if (now == rostered_ && layer_.rosterversion() == rosterversion_) return roster_;
  rostered_ = std::move(now);
  rosterversion_ = layer_.rosterversion();
  roster_ = json::array();
  for (const auto& [loco, name] : rostered_) {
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
    roster_.push_back(entry);
  }
  return roster_;
}

void Browsers::served() {
  layer_.served();
  checklost();
  if (const int64_t since = msecs() - lookedat_; since < LOOKMS) {
    server_.again(int(LOOKMS - since));
    return;
  }
  sendlayout();
  for (auto& [token, s] : sessions_) sendcabs(*s);
}

// The parts that changed since they were last sent go to every page, in one message.
void Browsers::sendlayout() {
  lookedat_ = msecs();
  const json now = layout();
  json changed = json::object();
  for (auto& [part, value] : now.items()) {
    std::string shown = text(value);
    if (shown_[part] == shown) continue;
    shown_[part] = std::move(shown);
    changed[part] = value;
  }
  if (!changed.empty()) {
    changed["type"] = "layout";
    server_.broadcast(text(changed));
  }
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
}

}  // namespace web
