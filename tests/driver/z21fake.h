#pragma once
// A fake Z21-protocol station for the backend's tests, on a loopback UDP port. It
// behaves as the station does where a console can go wrong: log-in is the first
// datagram, a client that stays silent for the client time-out is forgotten with its
// broadcast flags and subscriptions, replies and broadcasts are combined into one
// datagram, nothing is acknowledged, what the firmware does not know is answered
// LAN_X_UNKNOWN_COMMAND (or, for a LAN header, not at all), a turnout output stays
// on until it is told off, programming answers take their time, and X-Bus handhelds
// drive, stop and switch the power beside the console, and so does another LAN client.
// A station keeps only the broadcast flags its firmware knows; in JMRI's personality
// (its simulator, and an open station library alike) unknown LAN headers and the
// system state are answered LAN_X_UNKNOWN_COMMAND. Chosen datagrams, or a share of
// all, are lost either way. It records every record that reached it.
#include <netinet/in.h>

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

#include "driver/z21/protocol.h"

// What the station is: its firmware, its hardware and how it is set up.
struct Z21Firmware {
  uint16_t version = 0x0143;  // BCD: 0x0120, 0x0124, 0x0125, 0x0142, 0x0143
  uint32_t hardware = 0x201;  // black Z21; 0x204 z21 start
  uint32_t serial = 123456;
  uint8_t code = 0;  // LAN_GET_CODE (1.28 on): 1 a z21 start locked for LAN driving
  std::chrono::milliseconds client_timeout{60000};  // silent this long: forgotten
  std::chrono::milliseconds boot{300};              // a reboot: silent this long
  std::chrono::milliseconds cv_read{30};            // a bit-wise read or a write (1-2 s real)
  std::chrono::milliseconds no_decoder{100};        // until the NACK of an empty track
  // The broadcast flags it keeps: by default those its firmware knows.
  std::optional<uint32_t> flag_bits;
  bool jmri = false;  // answers unknown LAN headers and the system state with 61 82
};

class FakeZ21 {
 public:
  using Firmware = Z21Firmware;
  using Clock = std::chrono::steady_clock;

  explicit FakeZ21(Firmware firmware = {}, uint16_t port = 0);
  ~FakeZ21();
  FakeZ21(const FakeZ21&) = delete;
  FakeZ21& operator=(const FakeZ21&) = delete;

  z21::Target target() const;
  uint16_t port() const { return port_; }

  // The layout.
  void decoder(bool present);      // a decoder stands on the programming track
  void programmingshort(bool on);  // the decoder on the programming track shorts
  void programminghangs(bool on);  // a programming command never gets its answer
  void setcv(int cv, int value);
  int cv(int cv) const;
  void silent(bool on);  // the station (or the network) is gone both ways
  // The next datagrams from clients that carry a record starting with these hex bytes
  // are lost (the question once a second is not lost in their place).
  void lose(const std::string& record, int datagrams = 1);
  // What the station sends waits (a slow network) until let go, in order.
  void hold(bool on);
  // The next datagrams from the station that carry a record starting with these hex
  // bytes are lost.
  void drop(const std::string& record, int datagrams = 1);
  // A share (0-1) of the datagrams is lost each way, at random.
  void loss(double towards, double from, unsigned seed = 1);
  // Another LAN client of the station (a second console, an app) sends a record; it is
  // recorded as "other: " and the record.
  void otherclient(const std::string& record);

  // Events at the station.
  void reboot();                // forgets clients, locomotives; silent while booting
  void shortcircuit();          // on the main track: the station cuts it
  void handheldpower(bool on);  // a multiMaus switches the track off or on
  void handheldstop();          // its STOP key
  void handhelddrive(int address, int steps, uint8_t byte);  // a multiMaus drives
  void handheldfunction(int address, int function, bool on);

  // What the station knows.
  struct Loco {
    int steps = 28;
    uint8_t byte = 0x80;  // RVVVVVVV, stopped forward
    uint32_t functions = 0;
    bool busy = false;  // driven by a handheld
  };
  std::optional<Loco> loco(int address) const;
  bool trackon() const;
  bool stopped() const;
  bool programmingmode() const;
  size_t clients() const;
  uint32_t flags() const;      // of the first client, 0 without one
  uint32_t keptflags() const;  // the flag bits the station keeps

  // Every record that reached the station, as hex, in order, with when it came (as the
  // kernel took it in).
  struct Got {
    Clock::time_point at;
    std::string record;
    size_t datagram;  // counted from 0: records with the same number came together
  };
  std::vector<Got> got() const;
  std::vector<std::string> received() const;
  void clear();
  bool waitfor(const std::function<bool(const std::vector<std::string>&)>& pred,
               std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Waits until a record starting with these hex bytes has come.
  bool waitfor(const std::string& prefix,
               std::chrono::milliseconds limit = std::chrono::seconds(5));
  // How many such records have come.
  size_t count(const std::string& prefix) const;
  size_t datagramsout() const;  // datagrams the station has sent

 private:
  using Bytes = z21::Bytes;
  struct Client {
    sockaddr_storage address{};
    socklen_t length = 0;
    uint32_t flags = 0;
    std::deque<int> subscribed;  // at most 16, the oldest pushed out
    Clock::time_point heard;
    Bytes out;  // combined into one datagram
  };
  struct Pending {
    Clock::time_point done;
    std::string client;
    Bytes reply;
  };

  void run();
  void receive();
  void expire(Clock::time_point now);
  void flush();
  void take(Client& from, const Bytes& record);
  void xbus(Client& from, const Bytes& r);
  void program(Client& from, const Bytes& r);
  void drive(Client& from, const Bytes& r);
  void tellloco(int address);
  void broadcast(uint32_t flag, const Bytes& record);
  void power(bool on);
  void stopall();
  Bytes locoinfo(int address, const Client& to) const;
  Bytes systemstate() const;
  uint8_t central() const;
  bool knows(uint16_t version) const { return firmware_.version >= version; }
  void wake();

  Firmware firmware_;
  int fd_ = -1;
  uint16_t port_ = 0;
  mutable std::mutex m_;
  std::condition_variable changed_;
  std::map<std::string, Client> clients_;
  std::string first_;  // the first client's key
  std::map<int, Loco> locos_;
  std::array<int, 1024> cvs_{};
  int page_ = 1;
  bool decoder_ = true, progshort_ = false, hangs_ = false;
  bool silent_ = false;
  std::string losing_;  // the record whose datagrams are lost
  int lose_ = 0;
  bool holding_ = false;
  std::string dropping_;  // the record whose datagrams from the station are lost
  int drop_ = 0;
  double losstowards_ = 0, lossfrom_ = 0;
  unsigned seed_ = 1;
  bool lost(double share);
  bool dropped(const Bytes& datagram);
  bool track_ = true, stopped_ = false, short_ = false, programming_ = false;
  std::optional<Clock::time_point> booted_;
  std::optional<Pending> pending_;
  std::vector<Got> got_;
  size_t datagramsout_ = 0, datagramsin_ = 0;
  int wakeread_ = -1, wakewrite_ = -1;
  bool stop_ = false;
  std::thread thread_;
};
