#pragma once
// Keys as DOS delivers them to getch: a character code, or 0 followed by a scan code.
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// Scan codes of the extended keys.
enum Scan : int {
  F1 = 59,
  F2,
  F3,
  F4,
  F5,
  F6,
  F7,
  F8,
  F9,
  F10,
  HOME = 71,
  UP = 72,
  PGUP = 73,
  LEFT = 75,
  RIGHT = 77,
  END = 79,
  DOWN = 80,
  PGDN = 81,
  INS = 82,
  DEL = 83
};

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // True when a key is waiting; never waits.
  virtual bool kbhit() = 0;
  // The end of a pass of a polling loop: may give the processor back until something
  // arrives or a timer can change what the next pass does (pace.h).
  virtual void pace() {}
  // The next code; waits for a key.
  virtual int getch() = 0;
};

// Keys typed by a test. When the script is empty, the idle hook runs (it may add keys
// or move the test clock); a getch that still finds nothing fails the test.
class ScriptKeyboard : public Keyboard {
 public:
  void type(const std::string& text);  // plain characters, "\r" for Enter
  void key(int code);                  // one plain code
  void ext(int scan);                  // an extended key: 0, then the scan code
  bool empty() const { return queue_.empty(); }
  size_t pending() const { return queue_.size(); }
  std::function<void()> onidle;

  bool kbhit() override;
  int getch() override;

 private:
  std::deque<int> queue_;
};

// Where a key decoder takes its bytes: get() gives the next byte or -1 when none
// arrives in time; unget() pushes one back (several in turn: the last one pushed
// comes first).
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual int get() = 0;
  virtual void unget(int byte) = 0;
};

// A byte from the terminal and when it came, in milliseconds of the platform clock.
struct Arrival {
  uint8_t byte;
  int64_t at;
};

// Bytes that came within this many milliseconds of the one before were sent together,
// as a terminal sends the bytes of one key (a sequence, an Alt chord); a person types
// keys further apart, also while the program waits.
constexpr int64_t chordgap = 30;

// The bytes of one key from the arrivals: the first one there, then each next one only
// when it came within chordgap of the one before. waitmore(until) waits until that
// time of the clock at the latest for more bytes to join the arrivals.
class ArrivalSource : public ByteSource {
 public:
  ArrivalSource(std::deque<Arrival>& arrivals, std::function<void(int64_t until)> waitmore)
      : arrivals_(arrivals), waitmore_(std::move(waitmore)) {}
  int get() override;
  void unget(int byte) override;

 private:
  std::deque<Arrival>& arrivals_;
  std::function<void(int64_t)> waitmore_;
  std::vector<Arrival> taken_;
};

// Decodes one key from the bytes of a terminal into DOS codes appended to out
// (one code, or 0 and a scan code). Sequences from terminfo for the terminal are
// looked up first, then the common ones (ESC [ A, ESC O P, ESC [ 1 ~ and the rest).
// An unknown sequence yields nothing. An ESC with a key's bytes after it is an Alt
// chord (0 and the key's scan code, ESC d gives 0 and 32), as is a byte above 127 that
// starts no UTF-8 character (the eighth bit as meta); an ESC alone yields 27. NUL
// (Ctrl-@) yields 0 and 3.
void decodekey(ByteSource& in, std::deque<int>& out);

// Adds a terminal's own sequence for a key (from terminfo) to the decoder.
void addkeysequence(const std::string& sequence, int scan);

}  // namespace platform
