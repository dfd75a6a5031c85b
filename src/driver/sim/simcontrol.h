#pragma once
// The sim control channel: a FIFO through which tests and tools plug throttles in,
// press buttons, raise an emergency and set the programming-track decoder. One
// command a line:
//   throttle N R | throttle N off | button N 0|1 | emergency | cv N V | decoder on|off
// with N 1-8 for throttles and buttons, R 0-65535, N 1-1024 and V 0-255 for CVs.
#include <optional>
#include <string>

#include "driver/gameport.h"
#include "driver/sim/simstation.h"

struct SimCommand {
  enum class Kind { none, throttle, button, emergency, cv, decoder };
  Kind kind = Kind::none;  // none: a blank line
  int n = 0;               // input 1-8 or CV number 1-1024
  int value = 0;           // reading (256 for off), button 0/1, CV value, decoder 1 on / 0 off
};

// One line, without its line end (a trailing CR is allowed). For a line that is not a
// command: nullopt, and the reason in why.
std::optional<SimCommand> parsesimcontrol(const std::string& line, std::string& why);

// Carries a command out on the station and the game port.
void applysimcommand(const SimCommand& command, SimStation& sim, GamePort& ports);

class SimControl {
 public:
  static constexpr size_t maxline = 256;

  // Hooks itself into the station's poll, so that commands are read at every reading
  // of the game port and before every programming call.
  SimControl(SimStation& sim, GamePort& ports);
  ~SimControl();
  SimControl(const SimControl&) = delete;
  SimControl& operator=(const SimControl&) = delete;

  // Creates the FIFO (mode 0600) when path names nothing, and opens it for reading
  // without blocking, with a write end of our own so that it never reads end-of-file
  // between writers. False, with the reason in why (the path left out: the caller names
  // it), when path cannot be created or opened or is not a FIFO.
  bool open(const std::string& path, std::string& why);
  bool isopen() const { return reader_ >= 0; }
  int fd() const { return reader_; }  // readable when a command may have come

  // Reads what has arrived, without blocking, and carries out each whole line. A bad
  // line becomes a diagnostic "sim control: ..." and is otherwise ignored.
  void poll();

 private:
  void close();
  bool refuse(std::string& why, const std::string& reason);
  void take(const char* bytes, size_t count);
  void handle(const std::string& line);

  SimStation& sim_;
  GamePort& ports_;
  int reader_ = -1;
  int writer_ = -1;
  std::string pending_;
  bool overlong_ = false;  // dropping the rest of a line that was too long
};
