// The browser page's server and messages: the input is what browsers send over two
// WebSockets on loopback (frames of every kind, fragmented, masked, overlong, binary,
// a close), and each text message that arrives is also read as a request. Checked
// against an independent reading: the messages the handler hears are exactly those the
// frames make up, in order, with overlong and binary ones dropped with their reason;
// and each request is what the message says by the page's message table restated here.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"
#include "operate/switches.h"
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

  // A masked frame, its length in the short or the 16-bit form.
  void frame(bool fin, int opcode, const std::string& payload) {
    std::string f(1, char((fin ? 0x80 : 0) | opcode));
    const size_t n = payload.size();
    if (n < 126) {
      f += char(0x80 | n);
    } else {
      f += char(0x80 | 126);
      f += char(n >> 8);
      f += char(n & 0xFF);
    }
    const char mask[4] = {0x5a, 0x13, char(0xc4), 0x07};
    f.append(mask, 4);
    for (size_t i = 0; i < n; ++i) f += char(payload[i] ^ mask[i % 4]);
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
  Input in{fuzz::bytes(data, size)};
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
  return 0;
}
