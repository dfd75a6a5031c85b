#pragma once
// A browser on loopback for the tests, as far as the server sees one: it sends an HTTP
// request or a WebSocket upgrade, then text messages as a page's script does. The
// server is served through the serve function the test gives, between short reads.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "wsframes.h"

class PageClient {
 public:
  PageClient(int port, std::function<void()> serve, const char* from = "127.0.0.1")
      : serve_(std::move(serve)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in own{};
    own.sin_family = AF_INET;
    inet_pton(AF_INET, from, &own.sin_addr);
    bind(fd_, reinterpret_cast<sockaddr*>(&own), sizeof own);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    host_ = "127.0.0.1:" + std::to_string(port);
  }
  ~PageClient() { close(); }
  PageClient(const PageClient&) = delete;
  PageClient& operator=(const PageClient&) = delete;

  const std::string& host() const { return host_; }
  bool connected() const { return connected_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void raw(const std::string& bytes) {
    [[maybe_unused]] ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }

  // A GET of path: the whole response (headers and body) once the connection is idle.
  std::string get(const std::string& path) { return request("GET", path); }
  // A request naming host (none: the address connected to): the whole response.
  std::string request(const std::string& method, const std::string& path,
                      const std::string& host = "") {
    raw(method + " " + path + " HTTP/1.1\r\nHost: " + (host.empty() ? host_ : host) +
        "\r\nConnection: close\r\n\r\n");
    pump([this] { return eof_; });
    return std::exchange(in_, {});
  }
  // What followed the status line's headers of a refused upgrade.
  std::string body() {
    pump([this] { return eof_; }, 50);
    return std::exchange(in_, {});
  }
  // The status line's code of a WebSocket upgrade from a page at origin (none: "").
  int upgrade(const std::string& origin, const std::string& host = "") {
    std::string request = "GET /ws HTTP/1.1\r\nHost: " + (host.empty() ? host_ : host) +
                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                          "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: vurida\r\n";
    if (!origin.empty()) request += "Origin: " + origin + "\r\n";
    raw(request + "\r\n");
    pump([this] { return eof_ || in_.find("\r\n\r\n") != std::string::npos; });
    const size_t end = in_.find("\r\n\r\n");
    if (end == std::string::npos) return 0;
    const int code = std::atoi(in_.substr(9, 3).c_str());
    in_.erase(0, end + 4);
    if (code == 101) {
      upgraded_ = true;  // what follows is frames
      frames();
    }
    return code;
  }
  // A text message in one masked frame (opcode 1), or another opcode's frame.
  void sendframe(const std::string& payload, int opcode = 1, bool final = true) {
    raw(wsframes::masked(payload, opcode, final));
  }
  void send(const std::string& text) { sendframe(text); }
  // Every text message received so far.
  const std::vector<std::string>& messages() {
    pump([] { return false; }, 3);
    return messages_;
  }
  // Serves and reads until done() holds (what the server did with what was sent).
  bool until(const std::function<bool()>& done) {
    pump(done);
    return done();
  }
  // Serves and reads until a message holding part arrives; the first such.
  std::string waitfor(const std::string& part) {
    std::string found;
    pump([&] {
      for (const std::string& m : messages_)
        if (m.find(part) != std::string::npos) return found = m, true;
      return false;
    });
    return found;
  }
  bool closedbyserver() {
    pump([this] { return eof_; });
    return eof_;
  }
  void clear() {
    messages();
    messages_.clear();
  }

 private:
  // Serves and reads until done() or 200 rounds (a few seconds on a slow machine).
  void pump(const std::function<bool()>& done, int rounds = 200) {
    for (int i = 0; i < rounds && !done(); ++i) {
      serve_();
      pollfd p{fd_, POLLIN, 0};
      if (fd_ < 0 || eof_ || poll(&p, 1, 10) <= 0) continue;
      char buffer[65536];
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        eof_ = true;
        continue;
      }
      in_.append(buffer, size_t(n));
      if (upgraded_) frames();
    }
  }
  // Server frames are unmasked; only text frames are kept.
  void frames() {
    int opcode = 0;
    for (std::string payload; wsframes::next(in_, opcode, payload);) {
      if (opcode == 1) messages_.push_back(payload);
      if (opcode == 8) eof_ = true;
    }
  }
  std::function<void()> serve_;
  int fd_ = -1;
  bool connected_ = false;
  bool eof_ = false;
  bool upgraded_ = false;
  std::string host_;
  std::string in_;
  std::vector<std::string> messages_;
};
