#pragma once
// A phone on loopback for the tests: it connects to the server, sends lines as a
// throttle app does and collects what the server sends. The server is served by the
// test's own passes (or serve calls), so every read here waits only briefly.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

class PhoneClient {
 public:
  explicit PhoneClient(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;  // each line goes at once, so a test's passes find it
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~PhoneClient() { close(); }
  PhoneClient(const PhoneClient&) = delete;
  PhoneClient& operator=(const PhoneClient&) = delete;

  bool connected() const { return connected_; }
  void send(const std::string& line) { raw(line + "\n"); }
  void raw(const std::string& bytes) {
    [[maybe_unused]] ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Every line received so far (what has arrived is read first).
  const std::vector<std::string>& lines() {
    read(0);
    return lines_;
  }
  // Whether the line has come; it may still be on its way through loopback.
  bool has(const std::string& line) {
    for (int wait = 0; wait < 20; ++wait) {
      read(wait ? 10 : 0);
      if (std::find(lines_.begin(), lines_.end(), line) != lines_.end()) return true;
    }
    return false;
  }
  // How many reads found something: one per write of the server, for a client that
  // reads after each.
  int reads() const { return reads_; }
  // Forgets what was received so far.
  void clear() {
    read(0);
    lines_.clear();
  }
  // True when the server has closed the connection.
  bool closedbyserver() {
    read(200);
    return eof_;
  }

 private:
  void read(int timeoutms) {
    pollfd p{fd_, POLLIN, 0};
    while (fd_ >= 0 && !eof_ && poll(&p, 1, timeoutms) > 0) {
      char buffer[4096];
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        eof_ = true;
        break;
      }
      pending_.append(buffer, size_t(n));
      ++reads_;
      for (size_t end; (end = pending_.find('\n')) != std::string::npos;) {
        lines_.push_back(pending_.substr(0, end));
        pending_.erase(0, end + 1);
      }
      timeoutms = 0;
    }
  }

  int fd_ = -1;
  bool connected_ = false;
  bool eof_ = false;
  int reads_ = 0;
  std::string pending_;
  std::vector<std::string> lines_;
};
