// The browser page: the input is played twice.
//
// First as what browsers send over two WebSockets on loopback (frames of every kind,
// fragmented, masked, overlong, binary, a close) to the page's server alone, and each
// text message that arrives is also read as a request. Checked against an independent
// reading: the messages the handler hears are exactly those the frames make up, in
// order, with overlong and binary ones dropped with their reason; and each request is
// what the message says by the page's message table restated here.
//
// Then as three pages driving the console through the sessions behind them, inside the
// operate loop on the sim station: requests (takes, speeds, stops, releases, the pin, a
// rejoin with another page's session as a copied tab would), time, closed and dropped
// links. Checked: a page is given only locomotives it asked for, and none before the
// pin let it drive; a page that loses a locomotive it did not let go of is told who
// took it first; and once every page has gone, no hand throttle is held and every
// locomotive is back as it was.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../tests/web/wsframes.h"
#include "harness.h"
#include "operate/loop.h"
#include "operate/remote.h"
#include "operate/switches.h"
#include "state/tables.h"
#include "web/browsers.h"
#include "web/messages.h"
#include "web/server.h"

namespace {

using nlohmann::json;

// What the handler is told, as text, in order.
struct Heard : web::Handler {
  std::vector<std::string> events;
  void connected(int) override {}
  void received(int id, const std::string& text) override {
    events.push_back(std::to_string(id) + " text " + text);
  }
  void disconnected(int id, bool) override { events.push_back(std::to_string(id) + " gone"); }
  void dropped(int id, const std::string& why) override {
    events.push_back(std::to_string(id) + " dropped " + why);
  }
  void served() override {}
};

// The input read a byte at a time, zero once it is used up.
struct Input {
  std::string_view rest;
  uint8_t byte() {
    if (rest.empty()) return 0;
    const auto b = static_cast<uint8_t>(rest[0]);
    rest.remove_prefix(1);
    return b;
  }
  std::string take(size_t n) {
    const std::string s(rest.substr(0, n));
    rest.remove_prefix(s.size());
    return s;
  }
};

// A browser's side of one socket, and what it expects the server to make of its frames.
struct Browser {
  int fd = -1;
  int id = 0;
  std::string message;  // the fragmented message so far
  bool fragmented = false, binary = false;
  bool closed = false;
  std::vector<std::string> expected;

  // A masked frame, written whole.
  void frame(bool fin, int opcode, const std::string& payload) {
    const std::string f = wsframes::masked(payload, opcode, fin);
    for (size_t sent = 0; sent < f.size();) {
      const ssize_t k = ::send(fd, f.data() + sent, f.size() - sent, MSG_NOSIGNAL);
      if (k <= 0) return;
      sent += size_t(k);
    }
  }
  // The message as the reading of RFC 6455 says it arrives.
  void finish() {
    const std::string who = std::to_string(id);
    if (binary)
      expected.push_back(who + " dropped Binary messages are not understood");
    else if (message.size() > web::Server::MAXMESSAGE)
      expected.push_back(who + " dropped Message longer than 4096 bytes");
    else
      expected.push_back(who + " text " + message);
    message.clear();
    fragmented = binary = false;
  }
};

int connectto(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  FUZZ_CHECK(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0);
  return fd;
}

// Serves until the server's answer to the upgrade has come: the status code.
int upgrade(web::Server& server, int fd, int port) {
  const std::string host = "127.0.0.1:" + std::to_string(port);
  const std::string request = "GET /ws HTTP/1.1\r\nHost: " + host +
                              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                              "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: vurida\r\n"
                              "Origin: http://" +
                              host + "\r\n\r\n";
  FUZZ_CHECK(::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size()));
  std::string in;
  for (int i = 0; i < 500 && in.find("\r\n\r\n") == std::string::npos; ++i) {
    server.serve();
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 2) <= 0) continue;
    char buffer[4096];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    in.append(buffer, size_t(n));
  }
  return in.size() > 12 ? std::atoi(in.substr(9, 3).c_str()) : 0;
}

// ---- an independent reading of the page's requests -------------------------------

struct Expect {
  Expect(web::Request::Kind k, int c = 0, int n = 0, bool o = false, std::string t = {})
      : kind(k), cab(c), number(n), on(o), text(std::move(t)) {}
  web::Request::Kind kind;
  int cab, number;
  bool on;
  std::string text;
};

std::optional<int64_t> whole(const json& m, const char* name, int64_t low, int64_t high) {
  const auto it = m.find(name);
  if (it == m.end() || !it->is_number_integer()) return {};
  const int64_t v = it->get<int64_t>();
  if (v < low || v > high) return {};
  return v;
}
std::optional<bool> flag(const json& m, const char* name) {
  const auto it = m.find(name);
  if (it == m.end() || !it->is_boolean()) return {};
  return it->get<bool>();
}
std::optional<std::string> shorttext(const json& m, const char* name) {
  const auto it = m.find(name);
  if (it == m.end() || !it->is_string() || it->get<std::string>().size() > 64) return {};
  return it->get<std::string>();
}

// What the message asks for, or nothing when the page must be told it is not understood.
std::optional<Expect> reading(const std::string& message) {
  const json m = json::parse(message, nullptr, false);
  if (m.is_discarded() || !m.is_object() || !m.contains("type") || !m["type"].is_string())
    return {};
  using K = web::Request::Kind;
  const std::string type = m["type"];
  const int64_t CAB = 1 << 30;
  Expect e(K::bad);
  if (type == "pin" || type == "route" || type == "rejoin") {
    const auto t = shorttext(m, type == "pin" ? "pin" : type == "route" ? "name" : "session");
    if (!t) return {};
    e = Expect(type == "pin" ? K::pin : type == "route" ? K::route : K::rejoin, 0, 0, false, *t);
  } else if (type == "take") {
    const auto n = whole(m, "loco", 1, 127);
    if (!n) return {};
    e = {K::take, 0, int(*n)};
  } else if (type == "speed") {
    const auto cab = whole(m, "cab", 1, CAB), v = whole(m, "speed", 0, 126);
    if (!cab || !v) return {};
    e = {K::speed, int(*cab), int(*v)};
  } else if (type == "direction") {
    const auto cab = whole(m, "cab", 1, CAB);
    const auto f = flag(m, "forward");
    if (!cab || !f) return {};
    e = {K::direction, int(*cab), 0, *f};
  } else if (type == "stop" || type == "release") {
    const auto cab = whole(m, "cab", 1, CAB);
    if (!cab) return {};
    e = Expect(type == "stop" ? K::stop : K::release, int(*cab));
  } else if (type == "function") {
    const auto cab = whole(m, "cab", 1, CAB), n = whole(m, "number", 0, 4);
    const auto on = flag(m, "on");
    if (!cab || !n || !on) return {};
    e = {K::function, int(*cab), int(*n), *on};
  } else if (type == "switch") {
    const auto n = whole(m, "number", 1, MAXSWITCH);
    const auto t = flag(m, "thrown");
    if (!n || !t) return {};
    e = {K::switchto, 0, int(*n), *t};
  } else if (type == "emergency" || type == "resume" || type == "alive" || type == "bye") {
    e = Expect(type == "emergency" ? K::emergency
               : type == "resume"  ? K::resume
               : type == "alive"   ? K::alive
                                   : K::bye);
  } else {
    return {};
  }
  return e;
}

void checkrequest(const std::string& message) {
  const web::Request r = web::parserequest(message);
  const std::optional<Expect> e = reading(message);
  if (!e) {
    FUZZ_CHECK(r.kind == web::Request::bad && !r.why.empty());
    return;
  }
  FUZZ_CHECK(r.kind == e->kind);
  FUZZ_CHECK(r.cab == e->cab);
  FUZZ_CHECK(r.number == e->number);
  FUZZ_CHECK(r.on == e->on);
  FUZZ_CHECK(r.text == e->text);
}

// A request built from the input: one of the page's own, its fields in or out of range,
// or the input's bytes as they are.
std::string request(Input& in) {
  static const char* const types[] = {"pin",     "take",     "speed",     "direction", "stop",
                                      "release", "function", "emergency", "resume",    "switch",
                                      "route",   "alive",    "rejoin",    "bye",       "x"};
  static const char* const fields[] = {"pin",    "loco", "cab",    "speed", "forward",
                                       "number", "on",   "thrown", "name",  "session"};
  const uint8_t how = in.byte();
  if (how % 4 == 0) return in.take(in.byte());
  json m = {{"type", types[in.byte() % std::size(types)]}};
  for (int n = in.byte() % 4; n > 0; --n) {
    const char* field = fields[in.byte() % std::size(fields)];
    switch (in.byte() % 5) {
      case 0:
        m[field] = int64_t(int8_t(in.byte())) * (1 + in.byte());
        break;
      case 1:
        m[field] = in.byte() % 2 == 0;
        break;
      case 2:
        m[field] = in.take(in.byte() % 80);
        break;
      case 3:
        m[field] = 1.5;
        break;
      default:
        m[field] = int(in.byte()) | int(in.byte()) << 8;
        break;
    }
  }
  return m.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The frames of two browsers through the server alone.
void framing(std::string_view input) {
  Heard heard;
  web::Server server(heard);
  std::string why;
  FUZZ_CHECK(server.listen({"127.0.0.1", 0}, why));
  Browser browsers[2];
  for (int i = 0; i < 2; ++i) {
    browsers[i].fd = connectto(server.port());
    FUZZ_CHECK(upgrade(server, browsers[i].fd, server.port()) == 101);
    browsers[i].id = i + 1;
  }
  Input in{input};
  for (int steps = 0; !in.rest.empty() && steps < 64; ++steps) {
    Browser& b = browsers[in.byte() % 2];
    if (b.closed) continue;
    const uint8_t op = in.byte();
    std::string payload = op & 0x10 ? request(in) : in.take(in.byte());
    if (op & 0x20)  // around the longest message taken, or well beyond it
      payload.resize(
          op & 0x08 ? size_t(in.byte()) * 256 : web::Server::MAXMESSAGE - 2 + in.byte() % 5, 'p');
    payload.resize(std::min<size_t>(payload.size(), 65535));
    const bool fin = !(op & 0x40);
    switch (op & 0x07) {
      case 0:
      case 1:
      case 2:  // text, or its continuation while fragmented
      case 3:  // binary
        if (b.fragmented) {
          b.frame(fin, 0, payload);
          b.message += payload;
        } else {
          b.binary = (op & 0x07) == 3;
          b.frame(fin, b.binary ? 2 : 1, payload);
          b.message = payload;
          b.fragmented = true;
        }
        if (fin) b.finish();
        break;
      case 4:  // a ping between fragments is allowed; the library answers it
        b.frame(true, 9, payload.substr(0, 125));
        break;
      case 5:  // the page closes
        b.frame(true, 8, std::string("\x03\xE9", 2));
        b.expected.push_back(std::to_string(b.id) + " gone");
        b.closed = true;
        break;
      default:
        break;
    }
  }
  // Served until every browser's expectations have been heard or nothing more comes.
  std::vector<std::string> expected;
  size_t total = 0;
  for (const Browser& b : browsers) total += b.expected.size();
  for (int i = 0; i < 2000 && heard.events.size() < total; ++i) {
    std::vector<pollfd> fds;
    server.fds(fds);
    poll(fds.data(), fds.size(), 5);  // the kernel's time to hand the bytes over
    server.serve();
    for (const Browser& b : browsers) {
      char sink[65536];
      while (recv(b.fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
      }
    }
  }
  // Each browser's events in its own order; the two interleave as they were served.
  for (const Browser& b : browsers) {
    std::vector<std::string> mine;
    const std::string prefix = std::to_string(b.id) + " ";
    for (const std::string& e : heard.events)
      if (e.rfind(prefix, 0) == 0) mine.push_back(e);
    if (mine != b.expected) {  // says what differs before the check stops the run
      for (const std::string& e : mine) std::fprintf(stderr, "heard:    %.120s\n", e.c_str());
      for (const std::string& e : b.expected) std::fprintf(stderr, "expected: %.120s\n", e.c_str());
    }
    FUZZ_CHECK(mine == b.expected);
  }
  for (const std::string& e : heard.events)
    if (const size_t at = e.find(" text "); at != std::string::npos) checkrequest(e.substr(at + 6));
  for (Browser& b : browsers) close(b.fd);
}

// ---- pages driving the console through the sessions -------------------------------

constexpr int NPAGES = 3;
constexpr int PASSMS = 5;
const char* const PIN = "2468";
const int LOCOS[] = {3, 5, 7, 9, 11};  // 5 on the keyboard, 9 on hand throttle 5

// What was asked of one session, by whichever page held it.
struct Asked {
  std::set<int> locos;     // sent a take for
  std::set<int> released;  // cabs released (a cab's number is never given again)
  bool pinsent = false;    // the right pin sent at some time
};

// One page's socket and what the model knows of it. A request counts for the session
// the page holds and for those it asked back (a rejoin is taken before what follows).
struct Page {
  int fd = -1;
  std::string in;
  bool upgraded = false;
  std::map<std::string, Asked>* sessions = nullptr;  // by token; "" before the greeting
  std::string token;
  std::set<std::string> mine;  // the tokens its requests count for
  bool driving = false;        // as the console told it
  bool needpin = false;        // as the console told it
  std::map<int, int> held;     // cab: locomotive, as the last cabs message had it
  std::set<int> told;          // locomotives it was told were taken or let go

  template <class F>
  void ask(F f) {
    if (mine.empty()) mine.insert("");
    for (const std::string& t : mine) f((*sessions)[t]);
  }
  const Asked& asked() { return (*sessions)[token]; }

  bool open() const { return fd >= 0; }
  void hangup() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    in.clear();
    upgraded = false;
    mine.clear();
  }
  void say(const std::string& text) {
    Browser b;
    b.fd = fd;
    b.frame(true, 1, text);
  }
  void message(const std::string& text);
  void read();
};

void Page::message(const std::string& text) {
  const json m = json::parse(text, nullptr, false);
  FUZZ_CHECK(m.is_object());
  const std::string type = m.value("type", "");
  if (type == "hello") {
    token = m["session"];
    if (auto early = sessions->find(""); early != sessions->end()) {  // asked before it
      Asked& to = (*sessions)[token];
      to.locos.insert(early->second.locos.begin(), early->second.locos.end());
      to.released.insert(early->second.released.begin(), early->second.released.end());
      to.pinsent = to.pinsent || early->second.pinsent;
      sessions->erase(early);
      mine.erase("");
    }
    mine.insert(token);
    driving = m["driving"];
    needpin = m["pin"];
    FUZZ_CHECK(!driving || !needpin || asked().pinsent);
    held.clear();
  } else if (type == "access") {
    driving = m["driving"];
    FUZZ_CHECK(!driving || !needpin || asked().pinsent);
  } else if (type == "refused") {
    const std::string why = m["reason"];
    for (int loco : LOCOS)
      if (why.rfind("Locomotive " + std::to_string(loco) + " was ", 0) == 0) told.insert(loco);
  } else if (type == "cabs") {
    std::map<int, int> now;
    for (const json& c : m["cabs"]) {
      const int loco = c["loco"];
      FUZZ_CHECK(asked().locos.count(loco));  // never one it did not ask for
      FUZZ_CHECK(driving);                    // none before the pin
      now[c["cab"]] = loco;
    }
    for (const auto& [cab, loco] : held) {
      bool kept = false;
      for (const auto& [c, l] : now) kept = kept || l == loco;
      if (!kept) FUZZ_CHECK(asked().released.count(cab) || told.count(loco));  // told who took it
    }
    held = now;
    told.clear();
  }
}

// What the server sent: the answer to the upgrade, then unmasked frames.
void Page::read() {
  char buffer[65536];
  for (ssize_t n; open() && (n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) != 0;) {
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK) hangup();
      return;
    }
    in.append(buffer, size_t(n));
    if (!upgraded) {
      const size_t end = in.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      if (in.rfind("HTTP/1.1 101", 0) != 0) return hangup();
      upgraded = true;
      in.erase(0, end + 4);
    }
    int opcode = 0;
    for (std::string payload; wsframes::next(in, opcode, payload);) {
      if (opcode == 8) return hangup();
      if (opcode == 1) message(payload);
    }
  }
}

// The pages' script, played one event at each poll of the console's keyboard.
class Pages : public platform::Keyboard {
 public:
  Pages(fuzz::Console& console, web::Browsers& browsers, std::string_view input)
      : console_(console), browsers_(browsers), in_{input} {
    for (Page& p : pages_) p.sessions = &sessions_;
  }
  ~Pages() override {
    for (Page& p : pages_) p.hangup();
  }
  bool kbhit() override;
  int getch() override;

 private:
  void connect(Page& p);
  void play();
  std::string request(Page& p);
  void end();

  fuzz::Console& console_;
  web::Browsers& browsers_;
  Input in_;
  std::map<std::string, Asked> sessions_;  // what each session was asked, by token
  Page pages_[NPAGES];
  int closing_ = -1;      // polls since every page hung up
  std::deque<int> keys_;  // the operator's, at the end
};

int Pages::getch() {
  if (keys_.empty()) throw fuzz::InputEnd{};
  const int key = keys_.front();
  keys_.pop_front();
  return key;
}

void Pages::connect(Page& p) {
  p.hangup();
  p.fd = connectto(browsers_.port());
  const std::string host = "127.0.0.1:" + std::to_string(browsers_.port());
  const std::string request = "GET /ws HTTP/1.1\r\nHost: " + host +
                              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                              "Sec-WebSocket-Version: 13\r\nOrigin: http://" +
                              host + "\r\n\r\n";
  [[maybe_unused]] ssize_t n = ::send(p.fd, request.data(), request.size(), MSG_NOSIGNAL);
}

// A request a page would send, its numbers mostly among those that do something.
std::string Pages::request(Page& p) {
  const uint8_t b = in_.byte();
  const int loco = LOCOS[in_.byte() % std::size(LOCOS)];
  const int cab = 1 + in_.byte() % 4;
  switch (b % 12) {
    case 0:
    case 1:
      p.ask([&](Asked& a) { a.locos.insert(loco); });
      return json({{"type", "take"}, {"loco", loco}}).dump();
    case 2:
      return json({{"type", "speed"}, {"cab", cab}, {"speed", in_.byte() % 127}}).dump();
    case 3:
      return json({{"type", "stop"}, {"cab", cab}}).dump();
    case 4:
      p.ask([&](Asked& a) { a.released.insert(cab); });
      return json({{"type", "release"}, {"cab", cab}}).dump();
    case 5:
      return json({{"type", "function"}, {"cab", cab}, {"number", b % 5}, {"on", b & 16}}).dump();
    case 6:
      if (b & 16) p.ask([](Asked& a) { a.pinsent = true; });
      return json({{"type", "pin"}, {"pin", b & 16 ? PIN : "1111"}}).dump();
    case 7:
      return json({{"type", b & 16 ? "emergency" : "resume"}}).dump();
    case 8: {  // another page's session, as a copied tab would present it
      const Page& other = pages_[in_.byte() % NPAGES];
      p.mine.insert(other.token);
      return json({{"type", "rejoin"}, {"session", other.token}}).dump();
    }
    case 9:
      return json({{"type", "direction"}, {"cab", cab}, {"forward", b & 16}}).dump();
    case 10:
      return in_.take(in_.byte() % 32);
    default:
      return R"({"type":"alive"})";
  }
}

void Pages::play() {
  const uint8_t b = in_.byte();
  Page& p = pages_[b % NPAGES];
  switch ((b >> 2) % 8) {
    case 0:
    case 1:
    case 2:
    case 3:
      if (!p.open()) connect(p);
      if (p.upgraded) p.say(request(p));
      break;
    case 4:
      console_.clock.advance(int(in_.byte()) * 100);
      break;
    case 5:  // the page is closed: its browser says so
      if (p.open()) {
        Browser f;
        f.fd = p.fd;
        f.frame(true, 8, std::string("\x03\xE9", 2));
      }
      break;
    case 6:  // the link drops
      p.hangup();
      break;
    default:
      break;
  }
}

// Every page hangs up; once the console has let go of them (a lost link after LOSTMS),
// nothing of them is left.
void Pages::end() {
  if (closing_ < 0) {
    for (Page& p : pages_) p.hangup();
    closing_ = 0;
  }
  // A page's emergency holds the loop, and the releases with it, until the operator's
  // HOME: pressed once the pages have gone.
  if (closing_ >= 20 && c.emergency && keys_.empty()) keys_ = {0, platform::HOME};
  if (++closing_ == 10) console_.clock.advance(int(web::Browsers::LOSTMS) + 1000);
  if (closing_ < 40 || (c.emergency && closing_ < 400)) return;
  FUZZ_CHECK(!c.emergency);
  for (int i = 0; i < NINPUTS; ++i) FUZZ_CHECK(!remotes()->holds(i));
  for (int i = 1; i < NLOCOS; ++i) {
    const bool before = i == 5 || i == 9;
    if (bool(locos[i].active) != before)  // says which before the check stops the run
      std::fprintf(stderr, "locomotive %d: active %d throttle %d speed %d\n", i, locos[i].active,
                   locos[i].throttle, locos[i].speed);
    FUZZ_CHECK(bool(locos[i].active) == before);
    FUZZ_CHECK(locos[i].throttle >= -1);  // none left parked
  }
  FUZZ_CHECK(locos[5].throttle == KEYBOARD && locos[9].throttle == 4);
  throw fuzz::InputEnd{};
}

bool Pages::kbhit() {
  console_.clock.advance(PASSMS);
  for (Page& p : pages_) p.read();
  if (!in_.rest.empty() && closing_ < 0)
    play();
  else
    end();
  return !keys_.empty();
}

void sessions(std::string_view input) {
  fuzz::Console console;
  locos[5].active = 1;
  locos[5].throttle = KEYBOARD;
  locos[9].active = 1;
  locos[9].throttle = 4;
  console.gameport.setreading(4, 100);
  remote::Sessions layer;
  const bool pinned = !input.empty() && input[0] & 1;
  web::Browsers browsers(layer, pinned ? PIN : "");
  std::string why;
  FUZZ_CHECK(browsers.start({"127.0.0.1", 0}, why));
  Pages pages(console, browsers, input.substr(input.empty() ? 0 : 1));
  platform::install({&console.screen, &pages, &console.clock, &console.ports, nullptr});
  fuzz::operate();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  framing(fuzz::bytes(data, size));
  sessions(fuzz::bytes(data, size));
  return 0;
}
