#pragma once
// Switch numbers and accessory outputs. Switch n (from 1) is one pair of outputs of an
// accessory decoder; each decoder address serves four switches. d is 1 for "+"
// (closed) and 0 for "-" (thrown).

constexpr int MAXACCADDRESS = 511;            // highest accessory decoder address
constexpr int MAXSWITCH = MAXACCADDRESS * 4;  // last switch on the highest address

struct accessory {
  int adr;  // decoder address
  int id;   // output 0-7
  bool operator==(const accessory&) const = default;
};
struct switchpos {
  int n;  // switch number from 1
  int d;  // 1 closed, 0 thrown
  bool operator==(const switchpos&) const = default;
};

constexpr bool validswitch(int n) { return n >= 1 && n <= MAXSWITCH; }

// Switch n, position d, as a decoder address and output.
constexpr accessory switchaccessory(int n, int d) {
  return {(n - 1) / 4 + 1, ((n - 1) % 4) * 2 + d};
}

// The other way: the switch and position that a decoder address (from 1) and output
// stand for.
constexpr switchpos accessoryswitch(int adr, int id) {
  return {(adr - 1) * 4 + id / 2 + 1, id % 2};
}

// The position as the messages name it.
constexpr const char* switchword(int d) { return d ? "closed" : "thrown"; }

// Switches n to position d on the track: the output is activated. n must be valid.
void setswitch(int n, int d);
