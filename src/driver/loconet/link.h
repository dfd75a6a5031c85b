#pragma once
// The link to LocoNet: a serial interface (PR3, PR4, LocoBuffer, a station's USB port)
// at 57600 baud (or 19200), 8N1, with RTS/CTS, carrying the messages as they are; or a
// LocoNet-over-TCP server, carrying them as "SEND" and "RECEIVE" lines.
#include <chrono>
#include <string>

#include "driver/loconet/protocol.h"

namespace loconet {

class Link {
 public:
  Link() = default;
  ~Link() { close(); }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // Opens the device or connects, giving up on a TCP connect after timeout. False with
  // the reason in why; lasting then tells a device that cannot be an interface at all.
  bool open(const Target& target, std::chrono::milliseconds timeout, std::string& why,
            bool& lasting);
  void close();
  int fd() const { return fd_; }
  bool lines() const { return socket_; }

  // Sends one message; false when the link is broken.
  bool send(const Bytes& message);
  // Reads what has arrived (the descriptor was readable); 0 at end of file, -1 when
  // broken.
  long read(char* buffer, size_t size);

 private:
  static constexpr int writepatience = 1000;  // ms the interface may hold us back
  bool openserial(const Target& target, std::string& why, bool& lasting);
  bool writeserial(const Bytes& message);

  int fd_ = -1;
  bool socket_ = false;
};

}  // namespace loconet
