#pragma once
// The rows of the conformance suite: every station backend, over every link and release
// or firmware the program accepts, each on the fake that behaves as that peer does. A
// row is its name and a way to start its station; the station's hooks say what reached
// the peer and what the peer now runs. A new station family is one more maker of rows.
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "driver/int70.h"

namespace conformance {

// One row's station: the backend as the dcc wrappers reach it, and its peer.
class Station {
 public:
  virtual ~Station() = default;
  virtual Int70& backend() = 0;
  // The stops of everything that reached the peer so far (DCC-EX <!>, Z21's
  // LAN_X_SET_STOP, the simulated station's stop code at the broadcast address).
  virtual size_t stopsofall() const = 0;
  // Whether the peer runs locomotive address now (not standing, not stopped).
  virtual bool runs(int address) const = 0;
  // Another throttle of the station (a handheld, another client) sets locomotive address
  // running; false where the station has none.
  virtual bool otherdrives(int address) = 0;
  // Another client switches the main track on; false where the station has none.
  virtual bool otherpoweron() = 0;
  virtual bool trackon() const = 0;
  // The link fails (dropped, the station gone silent): the time it has to be noticed
  // in, or zero where the link cannot fail. mend() gives the link back.
  virtual std::chrono::milliseconds fail() = 0;
  virtual void mend() = 0;
  // What reached the peer so far, counted; and whether, of what reached it since the
  // count was from, the first that stops or moves a train stops everything (the stop
  // of everything, the track off) rather than moves one.
  virtual size_t reached() const = 0;
  virtual bool stopsfirst(size_t from) const = 0;
  // The program ends, as it does after its quit: the backend is gone, the peer stays.
  virtual void exit() = 0;
};

struct Row {
  std::string name;  // the test's name: letters, digits and "_"
  std::function<std::unique_ptr<Station>()> start;
};

// A row names itself in a test's output.
inline void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// Every station row: the simulated station, DCC-EX over USB and TCP for each release
// family, Z21 for each firmware, LocoNet behind each kind of interface and with and
// without the stop of all.
std::vector<Row> stationrows();

// A promise (its test's name) that a row cannot keep yet, mostly because of a fault that
// other work on its backend is mending: the reason, or empty when the row keeps it.
std::string expectedexception(const std::string& row, const std::string& promise);

}  // namespace conformance
