#pragma once
// A fake DCC-EX station for the backend's tests, over a pseudo-terminal or loopback
// TCP. It answers as the firmware does (handshake, power bursts, locomotive
// broadcasts, programming track with 1024 CVs), records every command it receives,
// and can be told to stay silent, drop the connection, report an overload, or have
// another client switch the power off.
#include <array>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver/dccex/protocol.h"

class FakeDccEx {
 public:
  enum class Over { pty, tcp };
  explicit FakeDccEx(Over over);
  ~FakeDccEx();
  FakeDccEx(const FakeDccEx&) = delete;
  FakeDccEx& operator=(const FakeDccEx&) = delete;

  dccex::Target target() const { return target_; }

  // Behaviour, set before the backend asks.
  void silent(bool on);       // answers nothing at all
  void programming(bool on);  // the programming track answers (on) or stays silent
  void acknowledge(bool on);  // a decoder acknowledges (on) or every operation fails
  void busy(bool on);         // programming commands are refused with <X>
  void setcv(int cv, int value);
  int cv(int cv) const;

  // Events.
  void drop();           // the connection breaks; a TCP station keeps listening
  void accept(bool on);  // TCP: connections are taken (on) or left waiting
  void overload();       // the overload diagnostic of the main track
  void poweroff();       // another client switches all tracks off
  void broadcast(const std::string& text);

  // What arrived: every command, in order.
  std::vector<std::string> received() const;
  void clear();
  // Waits until pred holds for the commands received, at most limit.
  bool waitfor(const std::function<bool(const std::vector<std::string>&)>& pred,
               std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Waits until command has arrived.
  bool waitfor(const std::string& command);
  int connections() const;

 private:
  void run();
  void serve(int fd);
  void handle(const std::string& command);
  void send(const std::string& text);  // to the connection, under m_
  void burst();
  void programtrack(const dccex::Reply& r);
  void closeconnection();

  Over over_;
  dccex::Target target_;
  mutable std::mutex m_;
  std::condition_variable changed_;
  std::vector<std::string> received_;
  std::array<int, 1025> cvs_{};
  bool silent_ = false, programming_ = true, acknowledge_ = true, busy_ = false;
  bool main_ = false, prog_ = false;
  bool accepting_ = true;
  int connections_ = 0;
  int listen_ = -1;      // TCP: the listening socket
  int master_ = -1;      // pty: the master side
  int holder_ = -1;      // pty: a slave descriptor kept open so the master never hangs up
  int connection_ = -1;  // what the backend's bytes arrive on
  int wakeread_ = -1, wakewrite_ = -1;
  bool stop_ = false;
  std::thread thread_;
};

// Polls cond (a driver-visible condition) until it holds, at most limit.
bool eventually(const std::function<bool()>& cond,
                std::chrono::milliseconds limit = std::chrono::seconds(5));
