#pragma once
// The TCP server that phones connect to: a listening socket and, for each client, the
// bytes read up to the next line end and the bytes still to be written. It is a waiter
// of the platform, so every wait of the program accepts, reads and writes, never
// blocking; what the lines mean is the handler's business.
#include <sys/socket.h>

#include <cstddef>
#include <functional>
#include <map>
#include <string>

#include "platform/listening.h"
#include "platform/waiters.h"

namespace withrottle {

using platform::Endpoint;

class Handler {
 public:
  virtual ~Handler() = default;
  virtual void connected(int id) = 0;
  virtual void received(int id, const std::string& line) = 0;
  // The client is gone (closed, dropped, or closed by the server).
  virtual void disconnected(int id) = 0;
  // Once at the end of every serve, for what is due by time. False when what the serve
  // did needs no pass of the console's loop until its screen is next shown.
  virtual bool served() = 0;
};

class Server : public platform::Waiter {
 public:
  static constexpr size_t MAXCLIENTS = 16;
  static constexpr size_t MAXPERADDRESS = 4;       // from one client address, beside loopback
  static constexpr size_t MAXLINE = 4096;          // a longer line is dropped whole
  static constexpr size_t MAXOUTPUT = 256 * 1024;  // a client that reads no more is dropped
  static constexpr size_t READSLICE = 64 * 1024;   // read from one client per serve

  explicit Server(Handler& handler) : handler_(handler) {}
  ~Server() override;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens; false with the reason in why (a port in use, a bad address).
  bool listen(const Endpoint& e, std::string& why);
  // The port listened on (the one the system chose for port 0).
  int port() const { return port_; }
  // The address listened on (every address: the wildcard).
  sockaddr_storage bound() const;

  // Queues a line (a line end is added) for one client, or for every client.
  void send(int id, const std::string& line);
  void broadcast(const std::string& line);
  // Serves a connected, non-blocking stream socket as an accepted client (the fuzz target
  // gives socket pairs); false when all places are taken, and then it is closed.
  bool adopt(int fd);
  // Closes a client now; the handler hears of it.
  void close(int id);
  // Drops every client from which nothing at all has come for ms: no line, no
  // acknowledgement of what was sent to it or of a keep-alive probe.
  void dropsilent(int64_t ms);
  size_t clients() const { return clients_.size(); }

  void fds(std::vector<pollfd>& into) override;
  void serve() override;
  bool serveready(const pollfd* mine, size_t n) override;

 private:
  struct Client {
    int fd = -1;
    std::string in;
    std::string out;
    bool overlong = false;  // dropping the rest of a line that grew too long
  };

  void accept();
  // False when the client is gone.
  bool readfrom(int id, Client& client);
  bool writeto(Client& client);
  void split(int id, Client& client);
  void drop(int id);

  Handler& handler_;
  int listener_ = -1;
  bool resting_ = false;  // out of descriptors and of the reserve: not accepting
  int port_ = 0;
  int nextid_ = 1;
  std::map<int, Client> clients_;
  platform::Places places_{MAXPERADDRESS};
};

}  // namespace withrottle
