#pragma once
// The Z21 LAN protocol as the backend speaks it: where the station is, the records
// that the driver calls become, and the station's records taken apart. A record is
// DataLen (2 bytes LE, the whole record), Header (2 bytes LE), Data; the X-Bus tunnel
// (header 0x40) carries an X-header, its bytes and an XOR over both. Several records
// may share one datagram. Nothing here does I/O.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace z21 {

constexpr const char* prefix = "z21:";
constexpr uint16_t defaultport = 21105;
constexpr size_t maxdatagram = 1472;  // 1500 MTU less the IPv4 and UDP headers

using Bytes = std::vector<uint8_t>;

// A station on the network, HOST[:PORT], an IPv6 host in brackets.
struct Target {
  std::string host;
  uint16_t port = defaultport;
  std::string text;  // HOST:PORT, for messages
};

// The part after "z21:". False with the reason in why when it names nothing usable.
bool parsetarget(const std::string& text, Target& target, std::string& why);

// "07 00 40 00 21 81 A0": for the trace and the tests.
std::string hex(const Bytes& bytes);

// The record headers the backend uses.
enum Header : uint16_t {
  serialnumber = 0x10,
  getcode = 0x18,
  hwinfo = 0x1A,
  logoff = 0x30,
  xbus = 0x40,
  setflags = 0x50,
  getflags = 0x51,
  statechanged = 0x84,
  getstate = 0x85,
};

// The broadcasts the console needs: power, stop, short, programming mode, turnouts and
// the locomotives it subscribes; with 0x00010000 also every locomotive anyone changes.
// The system state is asked once a second instead of on its every change.
constexpr uint32_t flagbasic = 0x00000001, flageveryloco = 0x00010000;
constexpr uint32_t consoleflags = flagbasic | flageveryloco;

// Firmware as the station reports it, in BCD: 0x0143 is 1.43.
struct Firmware {
  uint16_t bcd = 0;
  bool atleast(uint16_t version) const { return bcd >= version; }
  std::string text() const;
};

// CentralState bits (in the system state and LAN_X_STATUS_CHANGED).
constexpr uint8_t stateemergency = 0x01, statetrackoff = 0x02, stateshort = 0x04,
                  stateprogramming = 0x20;
// CentralStateEx bits.
constexpr uint8_t statehot = 0x01, statelowvoltage = 0x02, staternc213 = 0x20;

// The system state: currents in mA, temperature in degrees C, voltages in mV.
struct SystemState {
  int16_t maincurrent = 0, progcurrent = 0, filteredcurrent = 0, temperature = 0;
  uint16_t supply = 0, vcc = 0;
  uint8_t central = 0, centralex = 0, capabilities = 0;
};

// A locomotive as the station reports it.
struct LocoInfo {
  int address = 0;
  int steps = 28;     // 14, 28 or 128
  bool busy = false;  // driven by another X-Bus handheld
  int speed = 0;      // 0 stop, -1 emergency stop, else the step at `steps`
  bool forward = false;
  uint32_t functions = 0;  // bit n = Fn, F0-F31 as far as the record carries them
};

// One record from the station, taken apart as far as the backend needs.
struct Event {
  enum class Kind {
    other,  // nothing the backend uses, or a record that does not check
    serial,
    code,
    hwinfo,
    flags,
    firmware,
    status,  // LAN_X_STATUS_CHANGED: value is CentralState
    state,
    poweroff,
    poweron,
    programming,
    shortcircuit,
    stopped,
    unknown,  // LAN_X_UNKNOWN_COMMAND
    loco,
    turnout,
    cvresult,  // cv (0-based CVAdr), value
    cvnack,
    cvshort,
  };
  Kind kind = Kind::other;
  uint32_t value = 0;  // serial, code, flags, hardware type, CentralState, CV value
  Firmware firmware;
  int cv = 0;
  SystemState state;
  LocoInfo loco;
};

// Splits a datagram into its records; a record whose DataLen runs past the end, or is
// below 4, ends the datagram.
std::vector<Bytes> split(const uint8_t* data, size_t size);
Event parse(const Bytes& record);

// A record with no data, or with a 32-bit value.
Bytes request(Header header);
Bytes request(Header header, uint32_t value);

// X-Bus records from the console.
Bytes xgetfirmware();
Bytes xgetstatus();
Bytes xpoweroff();
Bytes xpoweron();
Bytes xstop();
Bytes xgetloco(int address);
// A drive byte for the speed code of the console (0-31) at 14 or 28 steps.
uint8_t drivebyte(uint8_t code, bool fourteen, bool forward);
// The step a drive byte carries at 14, 28 or 128 steps: 0 stop, -1 emergency stop.
int drivestep(uint8_t byte, int steps);
Bytes xdrive(int address, bool fourteen, uint8_t byte);
// The locomotive that a drive record of the console's sets running; 0 for any other.
int runs(const Bytes& record);
Bytes xfunction(int address, int function, bool on);
Bytes xpurge(int address);
Bytes xturnout(uint16_t fadr, bool output2, bool activate);
Bytes xcvread(int cvadr);
Bytes xcvwrite(int cvadr, uint8_t value);
Bytes xregisterread(int reg);
Bytes xregisterwrite(int reg, uint8_t value);
Bytes xpomwrite(int address, int cvadr, uint8_t value);

// Records packed into as few datagrams as they fit.
std::vector<Bytes> pack(const std::vector<Bytes>& records);

}  // namespace z21
