#include "conformance/rows.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "driver/dccex/station.h"
#include "driver/dccexfake.h"
#include "driver/gameport.h"
#include "driver/loconet/station.h"
#include "driver/loconetfake.h"
#include "driver/sim/simstation.h"
#include "driver/z21/station.h"
#include "driver/z21fake.h"

namespace conformance {

namespace {

using namespace std::chrono_literals;

size_t count(const std::vector<std::string>& lines, const std::string& prefix) {
  return size_t(std::count_if(lines.begin(), lines.end(),
                              [&](const std::string& l) { return l.starts_with(prefix); }));
}

// The simulated station, with what reached it counted on the way.
class Sim : public Station, Int70 {
 public:
  Int70& backend() override { return *this; }
  void call(Regs& r) override {
    if (r.ah() == 0x0C && r.bl() == 0 && (r.al() & 0x1E) == 2) ++stops_;
    sim_.call(r);
  }
  size_t stopsofall() const override { return stops_; }
  bool runs(int address) const override {
    const SimStation::Loco& l = sim_.loco(address);
    return sim_.mode() == 1 && (l.speed & 0x1E) >= 4;
  }
  bool otherdrives(int) override { return false; }
  bool otherpoweron() override { return false; }
  bool trackon() const override { return sim_.mode() == 1; }
  std::chrono::milliseconds fail() override { return {}; }
  void mend() override {}
  size_t reached() const override { return 0; }
  bool stopsfirst(size_t) const override { return true; }
  void exit() override {}

 private:
  GamePort ports_;
  SimStation sim_{ports_};
  size_t stops_ = 0;
};

// A DCC-EX station on the fake, over the USB port or the network.
class DccEx : public Station {
 public:
  DccEx(FakeDccEx::Over over, DccExFirmware firmware)
      : over_(over), fake_(over, std::move(firmware)) {}
  bool start() {
    dccex::Timing t;
    t.boot = 5s;
    station_ = std::make_unique<dccex::Station>(fake_.target(), ports_, t);
    return station_->start() && fake_.waitfor("<s>");
  }
  Int70& backend() override { return *station_; }
  size_t stopsofall() const override { return count(fake_.received(), "<!>"); }
  bool runs(int address) const override {
    const int byte = fake_.speedbyte(address);
    return fake_.mainon() && byte >= 0 && (byte & 0x7F) >= 2;
  }
  bool otherdrives(int address) override {
    fake_.otherthrottle(address, 60, 1);
    return true;
  }
  bool otherpoweron() override {
    fake_.poweron();
    return true;
  }
  bool trackon() const override { return fake_.mainon(); }
  // Over the network the connection drops and the station listens again; on USB the
  // board restarts (its watchdog), as a pulled and replugged cable would leave it.
  std::chrono::milliseconds fail() override {
    if (over_ == FakeDccEx::Over::tcp)
      fake_.drop();
    else
      fake_.reset();
    return 2s;
  }
  void mend() override {}
  size_t reached() const override { return fake_.received().size(); }
  void exit() override { station_.reset(); }
  bool stopsfirst(size_t from) const override {
    const std::vector<std::string> got = fake_.received();
    for (size_t i = from; i < got.size(); ++i) {
      if (got[i] == "<!>" || got[i].starts_with("<0")) return true;
      if (moves(got[i])) return false;
    }
    return false;
  }

 private:
  // "<t cab speed dir>", before 4.2 also "<t reg cab speed dir>", with a running speed.
  static bool moves(const std::string& line) {
    if (!line.starts_with("<t ")) return false;
    std::vector<std::string> words;
    for (size_t at = 3, end; at < line.size(); at = end + 1) {
      end = line.find_first_of(" >", at);
      if (end == std::string::npos) end = line.size();
      if (end > at) words.push_back(line.substr(at, end - at));
    }
    const size_t speed = words.size() == 4 ? 2 : 1;
    return words.size() > speed && std::atoi(words[speed].c_str()) > 0;
  }
  FakeDccEx::Over over_;
  FakeDccEx fake_;
  GamePort ports_;
  std::unique_ptr<dccex::Station> station_;
};

// A Z21-protocol station on the fake, over UDP.
class Z21 : public Station {
 public:
  explicit Z21(Z21Firmware firmware) : fake_(firmware) {}
  bool start() {
    z21::Timing t;
    t.boot = 5s;
    station_ = std::make_unique<z21::Station>(fake_.target(), ports_, t);
    return station_->start() && fake_.waitfor("08 00 50 00");
  }
  Int70& backend() override { return *station_; }
  size_t stopsofall() const override { return fake_.count("06 00 40 00 80 80"); }
  // At 28 steps the speed is bits 0-4, the lowest step bit in bit 4: 0 and 1 (with or
  // without it) stand; at 128 steps 0 and 1 stand.
  bool runs(int address) const override {
    const auto l = fake_.loco(address);
    if (!l || !fake_.trackon() || fake_.stopped()) return false;
    return l->steps == 128 ? (l->byte & 0x7F) >= 2 : (l->byte & 0x0F) >= 2;
  }
  bool otherdrives(int address) override {
    fake_.handhelddrive(address, 28, 0x80 | 0x0C);
    return true;
  }
  bool otherpoweron() override {
    fake_.handheldpower(true);
    return true;
  }
  bool trackon() const override { return fake_.trackon() && !fake_.stopped(); }
  std::chrono::milliseconds fail() override {
    fake_.silent(true);
    return 3s;
  }
  void mend() override { fake_.silent(false); }
  size_t reached() const override { return fake_.received().size(); }
  void exit() override { station_.reset(); }
  bool stopsfirst(size_t from) const override {
    const std::vector<std::string> got = fake_.received();
    for (size_t i = from; i < got.size(); ++i) {
      if (got[i] == "06 00 40 00 80 80" || got[i].starts_with("07 00 40 00 21 80")) return true;
      if (moves(got[i])) return false;
    }
    return false;
  }

 private:
  // LAN_X_SET_LOCO_DRIVE with a running speed: "0A 00 40 00 E4 1s aa aa vv xor".
  static bool moves(const std::string& record) {
    if (!record.starts_with("0A 00 40 00 E4 1") || record.size() < 29) return false;
    const int speed = std::stoi(record.substr(27, 2), nullptr, 16) & 0x7F;
    return record[16] == '3' ? speed >= 2 : (speed & 0x0F) >= 2;
  }
  FakeZ21 fake_;
  GamePort ports_;
  std::unique_ptr<z21::Station> station_;
};

// A LocoNet station behind its PC interface (a PR3 on USB, a LocoBuffer that echoes
// nothing) or a LocoNet-over-TCP server. Where the station has no stop of all (a
// Zephyr), its fallback is the track off with every slot's own stop: that is its stop
// of everything.
class LocoNet : public Station {
 public:
  explicit LocoNet(LocoNetPersonality p) : fake_(p) {}
  bool start() {
    loconet::Timing t;
    t.boot = 5s;
    t.poll = 200ms;
    t.silence = 1000ms;  // within the 2 s to notice, with room for a loaded machine
    t.echo = 800ms;
    t.reconnect = 200ms;
    t.settle = 300ms;
    t.answer = 300ms;
    station_ = std::make_unique<loconet::Station>(fake_.target(), ports_, t);
    return station_->start();
  }
  Int70& backend() override { return *station_; }
  size_t stopsofall() const override { return fake_.count("85 7A") + fake_.count("82 7D"); }
  bool runs(int address) const override {
    const auto slot = fake_.slotof(address);
    return slot && (slot->spd & 0x7F) >= 2 && fake_.power() && fake_.running();
  }
  bool otherdrives(int address) override {
    fake_.handheldtake(address);
    fake_.handheldspeed(address, 60);
    return true;
  }
  bool otherpoweron() override {
    fake_.handheldpower(true);
    return true;
  }
  bool trackon() const override { return fake_.power() && fake_.running(); }
  std::chrono::milliseconds fail() override {
    fake_.droplink();
    return 2s;
  }
  void mend() override {}
  size_t reached() const override { return fake_.received().size(); }
  void exit() override { station_.reset(); }
  // OPC_IDLE or OPC_GPOFF stop everything; OPC_LOCO_SPD "A0 slot speed" above 1 moves.
  bool stopsfirst(size_t from) const override {
    const std::vector<std::string> got = fake_.received();
    for (size_t i = from; i < got.size(); ++i) {
      if (got[i].starts_with("85 7A") || got[i].starts_with("82 7D")) return true;
      if (got[i].starts_with("A0 ") && got[i].size() >= 8 &&
          (std::stoi(got[i].substr(6, 2), nullptr, 16) & 0x7F) >= 2)
        return false;
    }
    return false;
  }

 private:
  FakeLocoNet fake_;
  GamePort ports_;
  std::unique_ptr<loconet::Station> station_;
};

LocoNetPersonality interface(LocoNetPersonality::Interface i, int slots = 120, bool idle = true) {
  LocoNetPersonality p;
  p.interface = i;
  p.slots = slots;
  p.stop_of_all = idle;
  return p;
}

template <class Peer, class... Args>
std::function<std::unique_ptr<Station>()> starting(Args... args) {
  return [=]() -> std::unique_ptr<Station> {
    auto peer = std::make_unique<Peer>(args...);
    if (!peer->start()) return nullptr;
    return peer;
  };
}

DccExFirmware release(const std::string& text, bool devel = false) {
  DccExFirmware f;
  f.release = text;
  f.devel = devel;
  return f;
}

Z21Firmware firmware(uint16_t bcd) {
  Z21Firmware f;
  f.version = bcd;
  return f;
}

// The release families the DCC-EX backend tells apart, by one release of each.
struct Family {
  const char* name;
  DccExFirmware firmware;
};
std::vector<Family> families() {
  return {{"4_0", release("4.0.2")},
          {"4_1", release("4.1.2")},
          {"4_2_before_20", release("4.2.10")},
          {"4_2_from_20", release("4.2.20")},
          {"5_0_to_5_4", release("5.4.0")},
          {"5_6", release("5.6.0")},
          {"devel", release("5.7.0", true)}};
}

}  // namespace

std::vector<Row> stationrows() {
  std::vector<Row> rows;
  rows.push_back({"sim", [] { return std::make_unique<Sim>(); }});
  for (const Family& f : families()) {
    rows.push_back(
        {std::string("DccEx_usb_") + f.name, starting<DccEx>(FakeDccEx::Over::pty, f.firmware)});
    rows.push_back(
        {std::string("DccEx_tcp_") + f.name, starting<DccEx>(FakeDccEx::Over::tcp, f.firmware)});
  }
  for (const auto& [name, bcd] :
       {std::pair{"1_20", 0x0120}, {"1_25", 0x0125}, {"1_42", 0x0142}, {"1_43", 0x0143}})
    rows.push_back({std::string("Z21_") + name, starting<Z21>(firmware(uint16_t(bcd)))});
  using I = LocoNetPersonality::Interface;
  rows.push_back({"LocoNet_pr3_dcs240", starting<LocoNet>(interface(I::echo))});
  rows.push_back({"LocoNet_noecho_dcs100", starting<LocoNet>(interface(I::noecho))});
  rows.push_back({"LocoNet_tcp_dcs240", starting<LocoNet>(interface(I::lbserver))});
  rows.push_back({"LocoNet_pr3_zephyr_dcs52", starting<LocoNet>(interface(I::echo, 20, false))});
  rows.push_back(
      {"LocoNet_tcp_zephyr_dcs50", starting<LocoNet>(interface(I::lbserver, 12, false))});
  return rows;
}

// The one table of promises that a row cannot keep yet, each with the work that mends
// it in its backend; the suite skips them by name, so that lifting one is one line.
std::string expectedexception(const std::string& row, const std::string& promise) {
  struct Exception {
    const char* row;      // a row's name, or its start
    const char* promise;  // the start of the promise's test name
    const char* why;
  };
  static const Exception table[] = {
      {"DccEx_", "S7_AQuit",
       "not yet kept: a quit switches the station's track off, which stops the trains of "
       "every throttle"},
  };
  for (const Exception& e : table)
    if (row.starts_with(e.row) && promise.starts_with(e.promise)) return e.why;
  return {};
}

}  // namespace conformance
