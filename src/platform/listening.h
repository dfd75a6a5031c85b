#pragma once
// Listening for connections and taking them, for every server of the program (phones,
// the browser page): where to listen, the listening socket, and the accepting that
// stays calm when the process runs out of descriptors (see reserve.h).
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace platform {

// Where to listen: "[ADDR:]PORT" ("12090", "127.0.0.1:12090", "[::1]:12090"). An empty
// host listens on every address.
struct Endpoint {
  std::string host;
  int port = 0;
};
bool parseendpoint(const std::string& value, Endpoint& e, std::string& why,
                   const std::string& option = "--withrottle");
// A non-blocking listening socket on the endpoint, with the port it got (the system
// chooses one for port 0); -1 with the reason in why, which names the option.
int listenon(const Endpoint& e, const std::string& option, int& port, std::string& why);
// The next connection waiting on listener, or -1 for none. Out of descriptors, waiting
// connections are refused (refusal written to each) so that they do not keep every wait
// awake; without even the reserve, resting is set: listen no more until it is cleared.
int acceptwaiting(int listener, bool& resting, const char* refusal);
// Milliseconds since anything came from the peer of a connected TCP socket: a byte, or
// the acknowledgement of one, or of a keep-alive probe; -1 when that is not known.
int64_t heardago(int fd);
// The places of a server's connections by client address, so that one client (a
// script, a broken app) cannot take every place and lock the others out. Connections
// from the machine itself (loopback) are not counted: they are the operator's own.
class Places {
 public:
  explicit Places(size_t peraddress) : peraddress_(peraddress) {}
  // Takes a place for the connection; false when its address has all its places.
  bool take(int fd);
  // The connection has gone: its place is free.
  void give(int fd) { of_.erase(fd); }

 private:
  size_t peraddress_;
  std::map<int, std::string> of_;  // descriptor: client address
};

// Writes why to a connection that is not taken, as far as it goes at once, and closes it.
void refuse(int fd, const char* why);

}  // namespace platform
