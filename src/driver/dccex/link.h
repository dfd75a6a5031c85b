#pragma once
// The byte link to a DCC-EX station: a serial device at 115200 baud, 8N1, raw, or a
// TCP connection.
#include <chrono>
#include <functional>
#include <string>

#include "driver/dccex/protocol.h"

namespace dccex {

class Link {
 public:
  Link() = default;
  ~Link() { close(); }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // Opens the device or connects, giving up on a TCP connect after timeout. False with
  // the reason in why; lasting when trying again cannot help (station::openport).
  bool open(const Target& target, std::chrono::milliseconds timeout, std::string& why,
            bool& lasting);
  void close();
  // A link whose bytes go to write instead of a descriptor: its owner carries them.
  void carry(std::function<bool(const std::string&)> write) { carried_ = std::move(write); }
  // Before close: what the station has not taken yet is dropped, and a TCP station is
  // told at once that the link is gone.
  void abandon();
  bool isopen() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Writes all of text; false when the link is broken. A TCP write that makes no
  // progress for a second counts as broken.
  bool write(const std::string& text);

  // Reads what has arrived (the descriptor was readable); 0 at end of file, -1 when
  // broken.
  long read(char* buffer, size_t size);

 private:
  bool openserial(const std::string& path, std::string& why, bool& lasting);
  bool opentcp(const Target& target, std::chrono::milliseconds timeout, std::string& why);

  int fd_ = -1;
  bool socket_ = false;
  std::function<bool(const std::string&)> carried_;
};

}  // namespace dccex
