#include "remote/sessions.h"

#include <algorithm>

#include "operate/commands.h"
#include "operate/dialogs.h"
#include "operate/locoupdate.h"
#include "operate/loop.h"
#include "operate/routes.h"
#include "operate/throttles.h"
#include "platform/conio.h"
#include "platform/platform.h"
#include "platform/unicode.h"
#include "roster/book.h"
#include "state/tables.h"

namespace remote {

namespace {

constexpr int UNTIED = -1;  // the throttle of a locomotive that is stopping for a session
constexpr int PARKED = -2;  // of one tied to a hand throttle while a session has that
constexpr int HORN = 2;     // the function that follows its button
const char* const ROUTESUFFIX = ".rot";

std::string rostername(int loco) { return "Loco " + std::to_string(loco); }

// Function n of a remote controller (F0 the light) as the index of a flags array (4 the
// light).
int flagindex(int n) { return n == 0 ? 4 : n - 1; }

// The fields of a throttle record that a session drives, back to what they were.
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

// The fields of a locomotive record that a session's tie changes, back to what they were.
void restoreloco(trinfo& l, const trinfo& before) {
  l.active = before.active;
  l.throttle = before.throttle;
  l.speed = before.speed;
  l.dir = before.dir;
  l.inv = before.inv;
  std::copy(std::begin(before.flags), std::end(before.flags), l.flags);
}

// A session's first locomotive on a throttle: the throttle takes the locomotive's
// state, so nothing jumps when it starts to follow. A locomotive not under control
// starts standing.
void adopt(thinfo& t, const trinfo& l) {
  t.speed = l.active && l.speed != 2 ? l.speed : 0;
  t.dir = l.dir ^ l.inv;
  for (int j = 0; j < NFUNCTIONS; ++j) t.flags[j] = l.flags[j] ? 1 : 0;
}

}  // namespace

int speedcode(int v, int spmode) {
  if (v <= 0) return 0;
  const int steps = spmode == 1 ? 14 : 28;
  const int step = std::clamp((v * steps + 125) / 126, 1, steps);
  return spmode == 1 ? (step + 1) * 2 : step + 3;
}

int remotespeed(int code, int spmode) {
  if (code == 2) return -1;
  if (code < 4) return 0;
  if (spmode == 1) return (code / 2 - 1) * 126 / 14;
  return (code - 3) * 126 / 28;
}

Sessions::~Sessions() {
  while (joined_ > 0) leave();
}

void Sessions::join() {
  if (joined_++ > 0) return;
  track_.install();
  track_.onmode = [this] {
    if (track_.mode() == 2) standall();
    if (powerstate() == shownpower_) return;  // off, then service mode: still off
    shownpower_ = powerstate();
    for (auto& [id, s] : sessions_) s.client->power(shownpower_);
  };
  track_.onswitch = [this](switchpos p) { reportswitch(p); };
  setremotes(this);
  platform::addwaiter(&deadlines_);
}

void Sessions::leave() {
  if (joined_ == 0 || --joined_ > 0) return;
  platform::removewaiter(&deadlines_);
  setremotes(nullptr);
  track_.onmode = nullptr;
  track_.onswitch = nullptr;
}

// ---- sessions ----------------------------------------------------------------------

int Sessions::open(Client& client, const std::string& kind) {
  const int id = nextid_++;
  Session& s = sessions_[id];
  s.client = &client;
  s.kind = kind;
  s.name = "#" + std::to_string(id);
  s.heard = msecs();
  return id;
}

void Sessions::close(int id) {
  Session* s = find(id);
  if (!s) return;
  letgoall(*s);
  sessions_.erase(id);
}

// The session the layer itself ends: its client hears it, and closes the connection.
void Sessions::end(int id) {
  Session* s = find(id);
  if (!s) return;
  Client* client = s->client;
  close(id);
  client->close();
}

void Sessions::identify(int id, const std::string& device) {
  Session* s = find(id);
  if (!s || device.empty()) return;
  s->device = device;
  for (auto& [other, o] : sessions_) {
    if (other == id || o.device != device) continue;
    // The same device again (after Wi-Fi roaming, say): its throttles come along.
    for (auto& [key, cab] : o.cabs) {
      Cab& mine = s->cabs[key];
      if (mine.hand >= 0 || !mine.locos.empty()) continue;
      mine = cab;
      cab = Cab{};
      for (Held& h : mine.locos) {
        s->client->acquired(key, h.loco);
        h.shown = {};
      }
    }
    end(other);
    return;
  }
}

void Sessions::name(int id, const std::string& text) {
  if (Session* s = find(id); s && !text.empty()) s->name = text.substr(0, NAMELENGTH);
}

void Sessions::heard(int id) {
  if (Session* s = find(id)) {
    s->heard = msecs();
    s->stopped = false;
  }
}

void Sessions::monitor(int id, bool on) {
  if (Session* s = find(id)) s->monitored = on;
}

Sessions::Session* Sessions::find(int id) {
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : &it->second;
}

Sessions::Cab* Sessions::cab(int id, int key) {
  Session* s = find(id);
  if (!s) return nullptr;
  auto it = s->cabs.find(key);
  return it == s->cabs.end() || it->second.hand < 0 ? nullptr : &it->second;
}

std::vector<Sessions::Held*> Sessions::targets(Cab& cab, int loco) {
  std::vector<Held*> list;
  for (Held& h : cab.locos)
    if (loco == ALL || loco == h.loco) list.push_back(&h);
  return list;
}

// In every wait: heartbeats, then what the sessions changed goes to the track, then
// the clients hear what changed.
bool Sessions::served() {
  checkheartbeats();
  checkemergency();
  if (!trackoff())
    for (auto& [id, s] : sessions_) s.toldoff = nullptr;  // the next stop of the track is told
  for (auto& [id, s] : sessions_)
    for (auto& [key, cab] : s.cabs) send(cab);
  report();
  return loopdue();
}

void Sessions::timer(const void* owner, int64_t at) {
  if (at < 0)
    timers_.erase(owner);
  else
    timers_[owner] = at;
}

// A monitored session is stopped once silent beyond its period and grace, and closed
// beyond its lost periods; an adapter's deadline holds until it is replaced.
int64_t Sessions::nextdeadline() const {
  int64_t next = -1;
  const auto sooner = [&next](int64_t at) {
    if (next < 0 || at < next) next = at;
  };
  for (const auto& [id, s] : sessions_) {
    if (!s.monitored) continue;
    if (!s.stopped) sooner(s.heard + PERIODMS + GRACEMS + 1);
    sooner(s.heard + LOSTPERIODS * PERIODMS + 1);
  }
  for (const auto& [owner, at] : timers_) sooner(at);
  return next;
}

int64_t Sessions::Deadlines::due() {
  const int64_t next = layer_.nextdeadline();
  return next < 0 ? -1 : std::max<int64_t>(next - msecs(), 0);
}

// An adapter's deadline that has come is gone: serving the adapters gives the next.
bool Sessions::Deadlines::serveready(const pollfd*, size_t) {
  const int64_t now = msecs();
  std::erase_if(layer_.timers_, [now](const auto& t) { return t.second <= now; });
  return layer_.served();
}

// What the pass does for the sessions: their waiting commands, console lines, the
// locomotives let go of, a track asked for again, a session gone (its throttles, the
// panel).
bool Sessions::loopdue() {
  const bool pending = std::any_of(sessions_.begin(), sessions_.end(),
                                   [](const auto& s) { return !s.second.pending.empty(); });
  const bool changed = sessions_.size() != passsessions_;
  passsessions_ = sessions_.size();
  return pending || changed || !notes_.empty() || !stopping_.empty() || trackasked_ || holdasked_ ||
         c.forceupdate;
}

// A silent session is stopped once, with an emergency stop of its locomotives, after
// one period; after three it is closed and its throttles are free again.
void Sessions::checkheartbeats() {
  const int64_t now = msecs();
  std::vector<int> lost;
  for (auto& [id, s] : sessions_) {
    if (!s.monitored) continue;
    const int64_t silent = now - s.heard;
    if (silent > LOSTPERIODS * PERIODMS) {
      lost.push_back(id);
    } else if (silent > PERIODMS + GRACEMS && !s.stopped) {
      s.stopped = true;
      for (auto& [key, cab] : s.cabs) {
        if (cab.hand < 0 || cab.locos.empty()) continue;
        throttle[cab.hand].speed = 2;
        send(cab);
      }
      s.client->alert("Heartbeat lost: your locomotives were stopped");
    }
  }
  for (int id : lost) end(id);
}

// An emergency, from wherever it came, leaves every remote throttle at 0: after HOME
// the trains stand until somebody moves them.
void Sessions::checkemergency() {
  if (c.emergency && !shownemergency_) standall();
}

// Why only stops are taken now, or null while the track runs.
const char* Sessions::trackoff() const {
  if (track_.mode() == 2) return "Service mode: the main track is off";
  if (c.emergency || track_.mode() == 0) return "The track is off: only stops are taken";
  return nullptr;
}

// While only stops are taken, a session is told why once, not at every line refused: a
// phone shows each notice for seconds, and a slider sends many lines a second.
bool Sessions::refusedoff(Session& s) {
  const char* why = trackoff();
  if (!why) return false;
  if (s.toldoff != why) s.client->alert(why);
  s.toldoff = why;
  return true;
}

void Sessions::standall() {
  for (auto& [id, s] : sessions_)
    for (auto& [key, cab] : s.cabs) {
      if (cab.hand < 0) continue;
      throttle[cab.hand].speed = 0;
      for (const Held& h : cab.locos) locos[h.loco].speed = c.emergency ? 2 : 0;
    }
}

// What a cab's locomotives now are goes to the track, unless the track is off: then
// the tables alone change, and the track hears them when it is on again.
void Sessions::send(Cab& cab) {
  if (cab.hand < 0 || track_.mode() == 2) return;
  for (const Held& h : cab.locos)
    if (locos[h.loco].throttle == cab.hand) updateloco(h.loco);
}

// ---- throttles -----------------------------------------------------------------------

// A newer speed or direction for the same locomotive replaces an older one that no
// stop, release or acquire separates from it; beyond MAXPENDING the oldest that is no
// stop, release or acquire goes.
void Sessions::queue(int id, Pending p) {
  Session* s = find(id);
  if (!s) return;
  std::deque<Pending>& q = s->pending;
  if (p.kind == Pending::speed || p.kind == Pending::direction)
    for (auto it = q.rbegin(); it != q.rend() && replaceable(*it); ++it)
      if (it->kind == p.kind && it->key == p.key && it->n == p.n) {
        *it = std::move(p);
        return;
      }
  q.push_back(std::move(p));
  if (q.size() <= MAXPENDING) return;
  auto old = std::find_if(q.begin(), q.end(), replaceable);
  q.erase(old == q.end() ? q.begin() : old);
}

bool Sessions::replaceable(const Pending& p) {
  return p.kind != Pending::acquire && p.kind != Pending::release && p.kind != Pending::estop &&
         p.kind != Pending::idle;
}

// A command of a throttle whose acquire waits for the pass is taken now, for what the
// throttle already holds, and again after the acquire.
void Sessions::behind(int id, const Pending& p) {
  if (acquiring(id, p.key)) queue(id, p);
}

bool Sessions::acquiring(int id, int key) {
  Session* s = find(id);
  return s && std::any_of(s->pending.begin(), s->pending.end(), [&](const Pending& x) {
           return x.kind == Pending::acquire && x.key == key;
         });
}

void Sessions::acquire(int id, int key, int loco, bool steal) {
  queue(id, {Pending::acquire, key, loco, 0, steal, 0, {}});
}

void Sessions::release(int id, int key, int loco) {
  behind(id, {Pending::release, key, loco, 0, false, 0, {}});
  Session* s = find(id);
  if (!s) return;
  auto it = s->cabs.find(key);
  if (it == s->cabs.end()) return;
  Cab& cab = it->second;
  for (auto h = cab.locos.begin(); h != cab.locos.end();) {
    if (loco == ALL || loco == h->loco) {
      letgo(cab, *h);
      s->client->released(key, h->loco);
      h = cab.locos.erase(h);
    } else {
      ++h;
    }
  }
  if (cab.locos.empty()) giveback(*s, cab);
}

void Sessions::speed(int id, int key, int loco, int v) {
  if (v > 0) behind(id, {Pending::speed, key, loco, v, false, 0, {}});
  if (v < 0) return estop(id, key, loco);
  if (v == 0) return idle(id, key, loco);
  Cab* k = cab(id, key);
  if (!k || targets(*k, loco).empty()) return;
  if (refusedoff(*find(id))) return;
  thinfo& t = throttle[k->hand];
  t.speed = static_cast<int16_t>(speedcode(v, t.spmode));
  for (Held* h : targets(*k, loco)) {  // the slider is where it is
    h->shown.code = t.speed;
    h->asked = v;
  }
}

// Each locomotive keeps the direction it was given: the throttle runs the lead's, and
// a unit facing the other way runs reversed on it, as "-5 2" does on the console. A
// session's forward is the console's forward of the locomotive (its own "-5 2" kept).
void Sessions::direction(int id, int key, int loco, bool forward) {
  behind(id, {Pending::direction, key, loco, 0, forward, 0, {}});
  Cab* k = cab(id, key);
  if (!k || targets(*k, loco).empty()) return;
  if (refusedoff(*find(id))) return;
  thinfo& t = throttle[k->hand];
  std::vector<bool> wanted;
  for (const Held& h : k->locos)
    wanted.push_back(loco == ALL || loco == h.loco ? forward : heading(*k, h));
  t.dir = wanted[0];
  for (size_t j = 0; j < k->locos.size(); ++j) {
    Held& h = k->locos[j];
    locos[h.loco].inv = wanted[j] != bool(t.dir) ? !h.before.inv : h.before.inv;
    h.shown.dir = wanted[j] ? 1 : 0;
  }
}

void Sessions::button(int id, int key, int loco, int n, bool pressed) {
  behind(id, {Pending::button, key, loco, n, pressed, 0, {}});
  Cab* k = cab(id, key);
  if (!k || targets(*k, loco).empty() || n < 0 || n >= NFUNCTIONS) return;
  if (refusedoff(*find(id))) return;
  int8_t& f = throttle[k->hand].flags[flagindex(n)];
  if (momentary(targets(*k, loco).front()->loco, n))
    f = pressed ? 1 : 0;
  else if (pressed)
    f = !f;
}

void Sessions::force(int id, int key, int loco, int n, bool on) {
  behind(id, {Pending::force, key, loco, n, on, 0, {}});
  Cab* k = cab(id, key);
  if (!k || targets(*k, loco).empty() || n < 0 || n >= NFUNCTIONS) return;
  if (refusedoff(*find(id))) return;
  throttle[k->hand].flags[flagindex(n)] = on ? 1 : 0;
}

// Stops are taken whatever the track is doing, and reach the driver at once.
void Sessions::estop(int id, int key, int loco) {
  behind(id, {Pending::estop, key, loco, 0, false, 0, {}});
  Cab* k = cab(id, key);
  if (!k || targets(*k, loco).empty()) return;
  throttle[k->hand].speed = 2;
  send(*k);
}

void Sessions::idle(int id, int key, int loco) {
  behind(id, {Pending::idle, key, loco, 0, false, 0, {}});
  Cab* k = cab(id, key);
  if (!k || targets(*k, loco).empty()) return;
  throttle[k->hand].speed = 0;
  for (Held* h : targets(*k, loco)) h->asked = 0;
  send(*k);
}

void Sessions::query(int id, int key, int loco, Ask what) {
  Session* s = find(id);
  if (!s) return;
  if (acquiring(id, key)) return queue(id, {Pending::query, key, loco, what, false, 0, {}});
  for (const auto& [n, st] : state(id, key)) {
    if (loco != ALL && loco != n) continue;
    if (what == askspeed) s->client->speed(key, n, st.speed);
    if (what == askdirection) s->client->direction(key, n, st.forward);
    if (what == askstepmode) s->client->stepmode(key, n, st.spmode);
  }
}

std::vector<std::pair<int, LocoState>> Sessions::state(int id, int key) const {
  std::vector<std::pair<int, LocoState>> list;
  auto s = sessions_.find(id);
  if (s == sessions_.end()) return list;
  auto k = s->second.cabs.find(key);
  if (k == s->second.cabs.end() || k->second.hand < 0) return list;
  const thinfo& t = throttle[k->second.hand];
  for (const Held& h : k->second.locos) {
    const trinfo& l = locos[h.loco];
    LocoState st;
    st.speed = told(view(k->second, h).code, t.spmode, h);
    st.forward = heading(k->second, h);
    for (int n = 0; n < NFUNCTIONS; ++n) st.functions[size_t(n)] = t.flags[flagindex(n)] != 0;
    st.spmode = l.spmode;
    list.emplace_back(h.loco, st);
  }
  return list;
}

// ---- the layout ----------------------------------------------------------------------

// The track asked for again during an emergency ends the hold, as HOME does; the hold
// runs no pass, so it is taken at once. Off is the emergency: raised and sent when it
// arrives, inside the wait, so that no later speed of any controller goes before it;
// the loop's pass then holds it. The hold is the layer's to ask, not the session's: a
// session that ends before the pass, or a full queue, must not leave an emergency that
// nothing holds and HOME cannot end.
void Sessions::power(int id, bool on) {
  if (!find(id)) return;
  if (on) {
    if (c.emergency) trackasked_ = true;
    return;
  }
  if (track_.mode() == 1 && !c.emergency) {
    emergency();
    updatelocos();
  }
  holdasked_ = true;
}

void Sessions::turnout(int id, int n, char op) {
  queue(id, {Pending::turnout, 0, n, 0, false, op, {}});
}

void Sessions::route(int id, const std::string& name) {
  queue(id, {Pending::route, 0, 0, 0, false, 0, name});
}

int Sessions::powerstate() const {
  const int mode = track_.mode();
  return mode < 0 ? 2 : mode == 1 ? 1 : 0;
}

std::vector<std::pair<int, bool>> Sessions::turnouts() const {
  std::vector<std::pair<int, bool>> list;
  for (const auto& [n, state] : switches_) list.emplace_back(n, state == 2);
  return list;
}

// The route scripts of the current folder: "NAME.rot" gives NAME. Names that would not
// survive a protocol's separators are left out.
std::vector<std::string> Sessions::folderroutes() {
  std::vector<std::string> names;
  const std::string suffix = ROUTESUFFIX;
  for (const std::string& f : platform::findfiles(suffix)) {
    if (f.size() <= suffix.size() || f.compare(f.size() - suffix.size(), suffix.size(), suffix))
      continue;
    const std::string name = f.substr(0, f.size() - suffix.size());
    if (listable(name)) names.push_back(name);
  }
  return names;
}

bool Sessions::listable(const std::string& name) {
  const bool printable =
      std::all_of(name.begin(), name.end(), [](char ch) { return ch >= 0x20 && ch < 0x7F; });
  return !name.empty() && printable && name.find_first_of("]}|{[<;>/") == std::string::npos;
}

// The folder's scripts and those that ran from elsewhere; every name given here is
// one the clients know.
std::vector<std::pair<std::string, bool>> Sessions::routes() const {
  std::set<std::string> names(ran_.begin(), ran_.end());
  for (const std::string& name : folderroutes()) names.insert(name);
  std::vector<std::pair<std::string, bool>> list;
  for (const std::string& name : names) list.emplace_back(name, routeshown_ && name == seenroute_);
  listed_.insert(names.begin(), names.end());
  return list;
}

std::vector<std::pair<int, std::string>> Sessions::roster() const {
  std::vector<std::pair<int, std::string>> list;
  if (book_)
    for (const roster::Entry& e : book_->entries()) list.emplace_back(e.address, e.id);
  for (int i = 1; i < NLOCOS; ++i)
    if (locos[i].active && !rostered(i)) list.emplace_back(i, rostername(i));
  return list;
}

const roster::Entry* Sessions::rostered(int loco) const {
  return book_ ? book_->byaddress(loco) : nullptr;
}

unsigned Sessions::rosterversion() const { return book_ ? book_->version() : 0; }

// A function of the roster acts while held where its label is not lockable (a horn,
// a coupler); without an entry F2 does, as the horn of most decoders.
bool Sessions::momentary(int loco, int n) const {
  const roster::Entry* e = rostered(loco);
  if (!e || !e->haslabels) return n == HORN;
  const auto f = e->functions.find(n);
  return f != e->functions.end() && !f->second.lockable;
}

// ---- the loop's pass -----------------------------------------------------------------

void Sessions::step() {
  finishstops();
  if (book_)
    for (const std::string& line : book_->notes()) note(platform::foldascii(line, line.size()));
  for (const std::string& line : notes_) cprintf("%s\r\n", line.c_str());
  notes_.clear();
  for (auto& [id, s] : sessions_) {
    if (s.pending.empty()) continue;  // most passes: no deque made and freed per session
    std::deque<Pending> now;
    now.swap(s.pending);
    for (const Pending& p : now)
      if (find(id)) apply(id, s, p);
  }
  if (holdasked_) ch = ' ';  // the command step raises the emergency, the next pass holds it
  holdasked_ = false;
  checklost();
  for (auto& [id, s] : sessions_)
    for (auto& [key, cab] : s.cabs)
      if (cab.hand >= 0) throttle[cab.hand].active = 1;
  checkroute();
  checkroster();
  checkemergency();
  if (!c.emergency) trackasked_ = false;
  report();
}

void Sessions::apply(int id, Session& s, const Pending& p) {
  switch (p.kind) {
    case Pending::acquire:
      return doacquire(s, p.key, p.n, p.flag);
    case Pending::turnout:
      return doturnout(id, p.n, p.op);
    case Pending::route:
      return doroute(id, p.name);
    case Pending::release:
      return release(id, p.key, p.n);
    case Pending::speed:
      return speed(id, p.key, p.n, p.value);
    case Pending::direction:
      return direction(id, p.key, p.n, p.flag);
    case Pending::button:
      return button(id, p.key, p.n, p.value, p.flag);
    case Pending::force:
      return force(id, p.key, p.n, p.value, p.flag);
    case Pending::estop:
      return estop(id, p.key, p.n);
    case Pending::idle:
      return idle(id, p.key, p.n);
    case Pending::query:
      return query(id, p.key, p.n, Ask(p.value));
  }
}

// A type B throttle and its switch input are left out: the switches, when plugged in,
// would set the functions of the session's throttle.
int Sessions::freethrottle() const {
  for (int i = 0; i < NINPUTS; ++i) {
    const bool typeb = throttle[i].type == TYPE_B || switchinput(i);
    if (!throttle[i].active && !holds(i) && !typeb) return i;
  }
  return -1;
}

Sessions::Owner Sessions::owner(int loco, const Cab& asking) const {
  for (const auto& [id, s] : sessions_)
    for (const auto& [key, cab] : s.cabs)
      if (&cab != &asking && std::any_of(cab.locos.begin(), cab.locos.end(),
                                         [&](const Held& h) { return h.loco == loco; }))
        return {id, key, false};
  const bool console = follows(locos[loco]) && locos[loco].throttle != asking.hand;
  return {0, 0, console};
}

void Sessions::doacquire(Session& s, int key, int loco, bool steal) {
  if (loco < 1 || loco >= NLOCOS) return;
  if (refusedoff(s)) return;
  Cab& cab = s.cabs[key];
  for (Held& h : cab.locos)
    if (h.loco == loco) {
      s.client->acquired(key, loco);
      h.shown = {};
      return;
    }
  const Owner o = owner(loco, cab);
  if ((o.session || o.console) && !steal) return s.client->inuse(key, loco);
  Session* other = o.session ? find(o.session) : nullptr;
  Cab* from = other ? &other->cabs.at(o.key) : nullptr;
  int k = cab.hand >= 0 ? cab.hand : freethrottle();
  if (k < 0 && from && from->locos.size() == 1) k = from->hand;  // its throttle comes along
  if (k < 0) return s.client->alert("No free throttle: all eight hand throttles are in use");
  trinfo before = locos[loco];
  // Stolen moving: the new holder takes its speed and direction over.
  const thinfo stolen = from ? throttle[from->hand] : thinfo{};
  int asked = -1;
  if (from) {
    auto h = std::find_if(from->locos.begin(), from->locos.end(),
                          [&](const Held& x) { return x.loco == loco; });
    before = h->before;
    asked = h->asked;
    from->locos.erase(h);
    locos[loco].throttle = UNTIED;  // not stopped with the throttle it leaves
    other->client->lost(o.key, loco, "taken by " + s.kind + " " + s.name);
    other->client->released(o.key, loco);
    if (from->locos.empty()) giveback(*other, *from);
  }
  if (cab.hand < 0) take(s, cab, k);  // may park the locomotive itself: found just below
  if (auto p = std::find_if(parked_.begin(), parked_.end(),
                            [&](const Parked& x) { return x.loco == loco; });
      p != parked_.end()) {
    // Stolen with the other session's throttle, it was on that only for the session:
    // it goes back where it was before that session took it.
    if (!from) before.throttle = static_cast<int16_t>(p->hand);
    parked_.erase(p);
  } else if (auto st = std::find_if(stopping_.begin(), stopping_.end(),
                                    [&](const Stopping& x) { return x.loco == loco; });
             st != stopping_.end()) {
    before = st->before;
    stopping_.erase(st);
  }
  thinfo& t = throttle[cab.hand];
  if (cab.locos.empty()) {
    adopt(t, locos[loco]);
    if (from) t.speed = stolen.speed;
  }
  // It runs on the way it runs now, whichever way the throttle points.
  const bool dir = locos[loco].dir;
  locos[loco].inv = dir != bool(t.dir);
  tie(loco, cab.hand);
  c.forceupdate = 1;
  cab.locos.push_back({loco, before, {}, asked});
  s.client->acquired(key, loco);
}

// The console's own locomotives on that hand throttle must not follow the session: they
// stay where they are, tied to no throttle, until the session gives the throttle back.
void Sessions::take(Session& s, Cab& cab, int hand) {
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
  note(s.kind + " " + s.name + " on throttle " + std::to_string(hand + 1));
}

// A locomotive that the console tied to the session's throttle meanwhile stays tied to
// it; it stops with the session's, since nothing drives that throttle any more.
void Sessions::giveback(Session& s, Cab& cab) {
  if (cab.hand < 0) return;
  restorethrottle(throttle[cab.hand], cab.before);
  for (int i = 0; i < NLOCOS; ++i)
    if (locos[i].active && locos[i].throttle == cab.hand) {
      locos[i].speed = 0;
      if (track_.mode() != 2) updateloco(i);
    }
  unpark(cab.hand);
  note(s.kind + " " + s.name + " off throttle " + std::to_string(cab.hand + 1));
  cab.hand = -1;
  c.forceupdate = 1;
}

void Sessions::unpark(int hand) {
  std::erase_if(parked_, [hand](const Parked& p) {
    if (p.hand != hand) return false;
    if (locos[p.loco].throttle == PARKED) locos[p.loco].throttle = static_cast<int16_t>(hand);
    return true;
  });
}

// A locomotive that the session lets go of stops at once, still under control and tied
// to no throttle; the next pass releases it.
void Sessions::letgo(const Cab& cab, const Held& h) {
  trinfo& l = locos[h.loco];
  if (!l.active || l.throttle != cab.hand) return;  // the console has taken it meanwhile
  l.throttle = UNTIED;
  l.speed = 0;
  l.dir = h.before.dir;
  l.inv = h.before.inv;
  std::copy(std::begin(h.before.flags), std::end(h.before.flags), l.flags);
  if (track_.mode() != 2) updateloco(h.loco);
  stopping_.push_back({h.loco, h.before});
  c.forceupdate = 1;
}

void Sessions::letgoall(Session& s) {
  for (auto& [key, cab] : s.cabs) {
    for (const Held& h : cab.locos) {
      letgo(cab, h);
      s.client->released(key, h.loco);
    }
    cab.locos.clear();
    giveback(s, cab);
  }
  s.cabs.clear();
}

// The stopped locomotives are released as they were before the session took them; one
// that ran before stands now. The panel shows each back on its throttle. One whose hand
// throttle a session holds is parked again until the session gives that back, rather
// than follow a session that has let go of it.
void Sessions::finishstops() {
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
    standstill(st.loco);
    c.forceupdate = 1;
  }
  stopping_.clear();
}

void Sessions::doturnout(int id, int n, char op) {
  if (!validswitch(n))
    return find(id)->client->alert("Turnout " + std::to_string(n) + " not supported!");
  int d = op == 'C' ? 1 : 0;
  if (op == '2') {
    auto known = switches_.find(n);
    d = known != switches_.end() && known->second == 4 ? 1 : 0;
  }
  cprintf("Switch %d%c\r\n", n, d ? '+' : '-');
  setswitch(n, d);
}

void Sessions::doroute(int id, const std::string& name) {
  const auto list = folderroutes();
  if (std::find(list.begin(), list.end(), name) == list.end())
    return find(id)->client->alert("Route '" + name + "' not found");
  cprintf("Route %s\r\n", name.c_str());
  openroute(name);
}

// Whichever way a script was started, by a remote controller or by "r", the sessions
// see it run; by its name, since a script opened in place of another may get the same
// FILE.
void Sessions::checkroute() {
  const std::string running = routename();
  if (running == seenroute_) return;
  if (routeshown_)
    for (auto& [id, s] : sessions_) s.client->route(seenroute_, false);
  seenroute_ = running;
  routeshown_ = listable(running);
  // A route the clients never saw listed is listed first: a phone fails on news of a
  // route it does not know.
  if (routeshown_ && !listed_.count(running)) {
    ran_.insert(running);
    for (auto& [id, s] : sessions_) s.client->routelist();
  }
  if (routeshown_)
    for (auto& [id, s] : sessions_) s.client->route(running, true);
}

// The clients' roster follows the locomotives under control, so that a locomotive a
// client drives is one of its roster, with the functions it has.
void Sessions::checkroster() {
  std::bitset<NLOCOS> now;
  for (int i = 1; i < NLOCOS; ++i) now[size_t(i)] = locos[i].active;
  const unsigned version = book_ ? book_->version() : 0;
  if (!rosterseen_) rostered_ = now, bookversion_ = version;
  rosterseen_ = true;
  if (now == rostered_ && version == bookversion_) return;
  rostered_ = now;
  bookversion_ = version;
  for (auto& [id, s] : sessions_) s.client->rosterlist();
}

// A locomotive that the console has tied elsewhere or released is the session's no more.
void Sessions::checklost() {
  for (auto& [id, s] : sessions_)
    for (auto& [key, cab] : s.cabs) {
      for (auto h = cab.locos.begin(); h != cab.locos.end();) {
        const trinfo& l = locos[h->loco];
        if (l.active && l.throttle == cab.hand) {
          ++h;
          continue;
        }
        s.client->lost(key, h->loco, l.active ? "taken by the console" : "released at the console");
        s.client->released(key, h->loco);
        h = cab.locos.erase(h);
      }
      if (cab.locos.empty()) giveback(s, cab);
    }
}

bool Sessions::holds(int i) const {
  for (const auto& [id, s] : sessions_)
    for (const auto& [key, cab] : s.cabs)
      if (cab.hand == i) return true;
  return false;
}

bool Sessions::trackasked() {
  const bool asked = trackasked_ && c.emergency;
  trackasked_ = false;
  return asked;
}

// Quit: every locomotive and throttle that a session holds goes back to its record from
// before, so the setup file is written as without remote controllers.
void Sessions::quit() {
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

// ---- what the clients are told -------------------------------------------------------

// A held locomotive's forward as the session sees it: the throttle's, turned for a unit
// that the session runs the other way.
bool Sessions::heading(const Cab& cab, const Held& h) {
  const bool turned = bool(locos[h.loco].inv) != bool(h.before.inv);
  return bool(throttle[cab.hand].dir) != turned;
}

// A speed code as the session is told it: the speed it set itself while that is what
// runs, so its slider does not jump to the step scale.
int Sessions::told(int code, int spmode, const Held& h) {
  if (h.asked >= 0 && speedcode(h.asked, spmode) == code) return h.asked;
  return remotespeed(code, spmode);
}

Sessions::Shown Sessions::view(const Cab& cab, const Held& h) const {
  const thinfo& t = throttle[cab.hand];
  const trinfo& l = locos[h.loco];
  Shown v;
  v.code = c.emergency ? 2 : t.speed;
  v.dir = heading(cab, h) ? 1 : 0;
  v.spmode = l.spmode;
  for (int j = 0; j < NFUNCTIONS; ++j) v.flags[size_t(j)] = t.flags[j] ? 1 : 0;
  return v;
}

void Sessions::report() {
  shownemergency_ = c.emergency;
  for (auto& [id, s] : sessions_) {
    Client& to = *s.client;
    for (auto& [key, cab] : s.cabs) {
      if (cab.hand < 0) continue;
      for (Held& h : cab.locos) {
        const Shown v = view(cab, h);
        for (int n = 0; n < NFUNCTIONS; ++n)
          if (v.flags[size_t(flagindex(n))] != h.shown.flags[size_t(flagindex(n))])
            to.function(key, h.loco, n, v.flags[size_t(flagindex(n))] != 0);
        if (v.code != h.shown.code)
          to.speed(key, h.loco, told(v.code, throttle[cab.hand].spmode, h));
        if (v.dir != h.shown.dir) to.direction(key, h.loco, v.dir != 0);
        if (v.spmode != h.shown.spmode) to.stepmode(key, h.loco, v.spmode);
        h.shown = v;
      }
    }
  }
}

void Sessions::reportswitch(switchpos p) {
  switches_[p.n] = p.d ? 2 : 4;
  for (auto& [id, s] : sessions_) s.client->turnout(p.n, p.d != 0);
}

}  // namespace remote
