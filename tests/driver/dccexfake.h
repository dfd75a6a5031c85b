#pragma once
// A fake DCC-EX station for the backend's tests, over a pseudo-terminal (the USB port)
// or loopback TCP. It behaves as the firmware does where the backend can go wrong:
// it boots before it answers (and an Uno or Mega boots again whenever its USB port is
// opened), takes one command per pass of its loop from a 64-byte USB buffer, prints
// diagnostics on the USB port only, answers power, programming and "<JI>" as its
// release does, refreshes a limited number of locomotives, and reads a CV bit-wise
// whenever a verify guessed wrong. It records every command it carries out.
#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "driver/dccex/protocol.h"

// What the station is: its release, its board and how it was built and set up.
struct DccExFirmware {
  std::string release = "5.4.0";
  double boot_seconds = 0;                 // power-up, reset or USB port opened, to the banner
  bool reset_on_open = true;               // USB: opening the port resets an Uno or Mega
  bool diagnostics_on_serial_only = true;  // false: a serial station behind a TCP bridge
  bool fault_pin = false;     // an EX8874 or EX-CSB1: 5.x tells a short by its fault pin
  size_t max_locos = 50;      // the locomotives a Mega refreshes
  size_t serial_buffer = 64;  // USB: bytes the board holds until its loop reads them
  std::chrono::milliseconds loop_pass{1};      // one command is taken per pass
  std::chrono::milliseconds bitwise_read{40};  // one CV read (0.6-0.9 s for real)
  bool speed28 = false;                        // the station's own set-up runs <D SPEED28>
  bool shared_fault_pin = false;         // 4.0/4.1 on a shield whose tracks share one fault pin
  std::chrono::milliseconds latency{0};  // network: each reply takes this long (WiFi)
  bool splice = false;  // ESP32: a WiFi diagnostic lands in the middle of "<l>" replies
  bool devel = false;   // the development line: "<W cv v 0 0>" is answered "<r cv v>"
};

class FakeDccEx {
 public:
  enum class Over { pty, tcp };

  using Firmware = DccExFirmware;

  explicit FakeDccEx(Over over, Firmware firmware = {});
  ~FakeDccEx();
  FakeDccEx(const FakeDccEx&) = delete;
  FakeDccEx& operator=(const FakeDccEx&) = delete;

  dccex::Target target() const { return target_; }

  // The layout.
  void silent(bool on);                    // a station that answers nothing at all
  void decoder(bool present);              // a decoder stands on the programming track
  void trackfailure(int code);             // -2 no current sense, -3 no programming track, 0 none
  void anotherclientprogramming(bool on);  // programming commands are refused with <X>
  void programminghangs(bool on);          // a programming command never gets its answer
  void setcv(int cv, int value);
  int cv(int cv) const;

  // Events.
  void drop();                 // the connection breaks; a TCP station keeps listening
  void accept(bool on);        // TCP: connections are taken (on) or left waiting
  void shortcircuit(bool on);  // on the main track; the station cuts it and retries
  void poweroff();             // another client switches all tracks off
  void poweron();              // another client switches all tracks on
  void otherthrottle(int cab, int speed, int dir);  // another client's "<t>"
  void otherstop();                                 // another client's "<!>"
  void vanish();  // network: the station is gone without a word (no FIN)
  void reset();   // reset button or watchdog: boots again, forgets everything
  void broadcast(const std::string& text);

  // What the station carried out: every command, in order.
  std::vector<std::string> received() const;
  void clear();
  // Waits until pred holds for the commands received, at most limit.
  bool waitfor(const std::function<bool(const std::vector<std::string>&)>& pred,
               std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Waits until command has arrived.
  bool waitfor(const std::string& command);
  int connections() const;
  size_t locos() const;  // locomotives it refreshes
  bool mainon() const;
  int speedbyte(int cab) const;  // as "<l>" tells it; -1 for a locomotive it does not refresh
  // Commands that 4.0.x lost because they came in one network read behind another. The
  // backend writes them apart; a test process the machine holds back for longer than
  // that gap can still read two at once, as a station held up by its WiFi would.
  size_t sharedreads() const;
  int step28(int cab) const;     // the 28-step step it runs at 28 steps
  bool booting() const;

 private:
  struct Loco {
    int speedbyte = 128;  // stopped, forward
    uint32_t functions = 0;
  };
  struct Pending {  // a programming operation under way
    std::chrono::steady_clock::time_point done;
    std::string reply;
  };
  using Reply = dccex::Reply;

  // Transport (dccex_fake.cpp).
  void run();
  int timeout(std::chrono::steady_clock::time_point now) const;
  void pass(std::chrono::steady_clock::time_point now);
  void opened();
  void take(const char* data, size_t size);
  void send(const std::string& text);  // to the connection, under m_, after the latency
  void transmit(const std::string& text);
  void diagnostic(const std::string& text);
  void closeconnection();
  void boot();
  void booted();
  void listening();

  // Firmware (dccex_firmware.cpp).
  void handle(const std::string& command);
  void status();
  void powerreport(bool changed);
  void power(const Reply& r);
  void throttle(const Reply& r);
  void stopall();
  void function(const Reply& r);
  void forget(const Reply& r);
  void diag(const Reply& r);
  void currents();
  void shortcycle(std::chrono::steady_clock::time_point now);
  void poweredon();
  void program(const Reply& r);
  Loco* loco(long cab);
  void tell(long cab, const Loco& l);
  bool released(int major, int minor, int patch) const;

  const Over over_;
  const Firmware firmware_;
  dccex::Target target_;
  mutable std::mutex m_;
  std::condition_variable changed_;
  std::vector<std::string> received_;
  std::array<int, 1025> cvs_{};
  bool silent_ = false, decoder_ = true, another_ = false, hangs_ = false;
  int trackfailure_ = 0;
  bool main_ = false, prog_ = false;
  bool shorted_ = false;
  // 5.x cuts a shorted track for a pause that doubles, then tries again.
  std::chrono::steady_clock::time_point alertuntil_, cutuntil_;
  std::chrono::milliseconds pause_{40};
  std::deque<std::pair<std::chrono::steady_clock::time_point, std::string>> delayed_;
  bool speed28_ = false;
  std::map<long, Loco> locos_;
  std::optional<Pending> pending_;
  std::string input_;  // bytes received, not yet taken by the loop
  size_t sharedreads_ = 0;  // commands lost behind another in one network read (4.0.x)
  std::chrono::steady_clock::time_point nextpass_;
  bool booting_ = true;
  std::chrono::steady_clock::time_point bootend_;
  bool accepting_ = true;
  bool listening_ = false;
  bool hungup_ = true;  // pty: nobody has the USB port open
  int connections_ = 0;
  int listen_ = -1;      // TCP: the listening socket
  int master_ = -1;      // pty: the master side
  int connection_ = -1;  // what the backend's bytes arrive on
  int wakeread_ = -1, wakewrite_ = -1;
  bool stop_ = false;
  std::thread thread_;
};

// Polls cond (a driver-visible condition) until it holds, at most limit.
bool eventually(const std::function<bool()>& cond,
                std::chrono::milliseconds limit = std::chrono::seconds(5));
