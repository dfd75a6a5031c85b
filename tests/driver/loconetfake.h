#pragma once
// A fake LocoNet: an interface and the command station behind it, for the backend's
// tests, behaving as the real ones do where a client can go wrong. The interface is a
// pty (a PR3/LocoBuffer that echoes every message once it is on LocoNet, or one that
// echoes nothing) or a LocoNet-over-TCP server (VERSION, RECEIVE for every message on
// the bus, the client's own echo included, then SENT OK). The bus takes its time per
// byte and per message, and the station answers after the echo; other traffic may come
// between. The station keeps a slot table of 12, 20 or 120 with the four statuses and a
// purge timer, the power and the stop of all (a Zephyr has none), switches with their
// outputs left on until the OFF, a DCC queue that refuses when full, and the programmer
// on slot 124 with its delays and results. A scripted handheld takes slots, drives,
// races the client for a free slot, switches the power. Collisions, bad checksums, an
// overrun, a station switched off, a dead interface and a dropped link on request.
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

#include "driver/loconet/protocol.h"

struct LocoNetPersonality {
  enum class Interface { echo, noecho, lbserver };
  Interface interface = Interface::echo;
  int slots = 120;                         // 12 a DCS50, 20 a DCS52, 120 a DCS100/DCS240
  bool stop_of_all = true;                 // OPC_IDLE (the Zephyrs have none)
  bool rejects_switches_when_off = false;  // a DCS240
  std::chrono::microseconds byte_time{600};
  std::chrono::microseconds backoff{2000};  // per message, before it goes
  std::chrono::milliseconds purge{200000};  // an unrefreshed slot goes common
  bool purge_stops = false;                 // OpSw 15: the purge sets speed 0 too
  bool purge_frees = false;                 // the purged slot is free for any address
  bool purge_by_functions = false;          // A1 refreshes the slot as A0 does
  int dcc_queue = 4;                        // accessory packets waiting at most
  std::chrono::milliseconds dcc_packet{18};
  std::chrono::milliseconds program_time{300};  // the programmer's final answer after
  uint8_t program_ack = 0x01;                   // LONG_ACK to a programmer task
};

class FakeLocoNet {
 public:
  using Personality = LocoNetPersonality;
  using Clock = std::chrono::steady_clock;
  using Bytes = loconet::Bytes;

  // pathlink: for a pty interface, a symbolic link to it that follows a new pty after a
  // dropped link (none: a name of its own in the temporary folder).
  explicit FakeLocoNet(Personality p = {}, std::string pathlink = {});
  ~FakeLocoNet();
  FakeLocoNet(const FakeLocoNet&) = delete;
  FakeLocoNet& operator=(const FakeLocoNet&) = delete;

  loconet::Target target() const;
  std::string where() const;  // the device or 127.0.0.1:PORT

  // The link and the bus.
  void stationoff(bool on);     // the interface still echoes, the station answers nothing
  void deadinterface(bool on);  // nothing comes back at all
  void droplink();              // the TCP client closed, the USB interface unplugged
  void collide();               // the next message comes after a fragment cut by a BREAK
  void badchecksum();           // a message with a wrong checksum goes by
  void overrun(bool on);        // no flow control: bytes past a small buffer are lost
  // Bytes to the client as they are: on the pty raw, from the server as a line of text.
  void garble(const std::string& raw);

  // The scripted handheld.
  void handheldtake(int address);  // dials the address: its slot in use
  void handheldspeed(int address, uint8_t spd);
  void handhelddirf(int address, uint8_t dirf);
  void handheldrelease(int address);
  void handheldpower(bool on);
  void handheldstop();
  // The next free slot handed to the client is taken by the handheld (for this
  // address) before the client's NULL move.
  void handheldrace(int address);

  // The programming track.
  void decoder(bool present);
  void setcv(int cv, int value);
  int cv(int cv) const;
  void programmer(uint8_t ack, uint8_t pstat = 0);  // the next tasks' LONG_ACK and PSTAT
  void programmerhangs(bool on);                    // no final answer

  // What the station holds.
  struct SlotData {
    uint8_t stat1 = 0;
    int address = 0;
    uint8_t spd = 0, dirf = 0, snd = 0;
    Clock::time_point refreshed{};
  };
  std::optional<SlotData> slotof(int address) const;  // the slot holding it
  SlotData slot(int number) const;
  bool power() const;
  bool running() const;                 // not after the stop of all
  std::map<int, bool> outputs() const;  // switch outputs left on: number, closed

  // Every whole message from the client, as hex, in order, and when it came.
  struct Got {
    Clock::time_point at;
    std::string message;
  };
  std::vector<Got> got() const;
  std::vector<std::string> received() const;
  size_t count(const std::string& prefix) const;
  bool waitfor(const std::string& prefix,
               std::chrono::milliseconds limit = std::chrono::seconds(5));
  bool waitfor(const std::function<bool()>& pred,
               std::chrono::milliseconds limit = std::chrono::seconds(5));
  size_t connections() const;

 private:
  enum class From { client, station, handheld };
  struct OnBus {
    Bytes message;
    From from;
  };
  struct Timer {
    Clock::time_point at;
    Bytes message;
  };

  void run();
  void openlink();
  void readclient();
  void takebytes(const uint8_t* data, size_t size);
  void takeline(const std::string& line);
  void takemessage(const Bytes& m);
  void sendtoclient(const Bytes& bytes, bool lines);
  void bus(Clock::time_point now);
  void station(const OnBus& m);
  void locoadr(int address);
  void programtask(const Bytes& m);
  void purge(Clock::time_point now);
  void answer(const Bytes& m);
  Bytes slotmessage(int number) const;
  uint8_t trk() const;
  int findslot(int address) const;
  void wake();

  Personality p_;
  std::string pathlink_;
  mutable std::mutex m_;
  std::condition_variable changed_;
  int listenfd_ = -1, clientfd_ = -1, masterfd_ = -1;
  uint16_t port_ = 0;
  std::string device_;
  Bytes partial_;  // the client's message under way
  std::string line_;
  std::deque<OnBus> queue_;    // the client's and the handheld's messages, to go on the bus
  std::deque<OnBus> answers_;  // the station's, before them
  Clock::time_point busfree_{};
  std::vector<Timer> timers_;  // the programmer's answers, DCC queue drain
  std::vector<SlotData> slots_;
  bool power_ = false, running_ = true;
  std::map<int, bool> outputs_;
  int dccwaiting_ = 0;
  Clock::time_point dccdrain_{};
  std::map<int, int> cvs_;
  bool decoder_ = true, hangs_ = false;
  uint8_t progack_, progstat_ = 0;
  bool progbusy_ = false;
  std::optional<int> race_;
  bool off_ = false, dead_ = false, collide_ = false, overrun_ = false;
  std::vector<Got> received_;
  size_t connections_ = 0;
  int wakeread_ = -1, wakewrite_ = -1;
  bool stop_ = false;
  std::thread thread_;
};
