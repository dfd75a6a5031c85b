// The key decoder, two ways. Any bytes from the terminal: every decoding takes at least
// one byte, so the bytes always run out, and what comes out is always DOS keys (a
// character code, or 0 followed by the scan code of an extended key). And the same
// bytes as a choice of keys, each typed as a terminal sends it (a table of the
// sequences of the terminal's own entry and of common terminals, plain characters,
// UTF-8): the decoder gives back exactly the keys typed.
#include <array>
#include <deque>
#include <string_view>
#include <utility>
#include <vector>

#include "harness.h"
#include "platform/keyboard.h"

namespace {

using namespace platform;

class Bytes : public ByteSource {
 public:
  explicit Bytes(std::string_view bytes) : bytes_(bytes.begin(), bytes.end()) {}
  int get() override {
    if (bytes_.empty()) return -1;
    const int b = uint8_t(bytes_.front());
    bytes_.pop_front();
    return b;
  }
  void unget(int byte) override { bytes_.push_front(char(byte)); }
  size_t left() const { return bytes_.size(); }

 private:
  std::deque<char> bytes_;
};

// A key as a terminal sends it, and what getch must deliver for it.
struct Typed {
  const char* bytes;
  std::vector<int> keys;
};

// The terminal's own entry (taught to the decoder below), some of it unlike the rest.
const std::array ownentry = {
    Typed{"\x1B[H", {0, HOME}},
    Typed{"\x1BOw", {0, END}},
    Typed{"\x1B[[A", {0, F1}},
};

const std::array sent = {
    // xterm and its kind, cursor keys in both modes
    Typed{"\x1B[A", {0, UP}}, Typed{"\x1B[B", {0, DOWN}}, Typed{"\x1B[C", {0, RIGHT}},
    Typed{"\x1B[D", {0, LEFT}}, Typed{"\x1BOA", {0, UP}}, Typed{"\x1BOB", {0, DOWN}},
    Typed{"\x1BOC", {0, RIGHT}}, Typed{"\x1BOD", {0, LEFT}}, Typed{"\x1BOH", {0, HOME}},
    Typed{"\x1BOF", {0, END}}, Typed{"\x1B[F", {0, END}}, Typed{"\x1BOP", {0, F1}},
    Typed{"\x1BOQ", {0, F2}}, Typed{"\x1BOR", {0, F3}}, Typed{"\x1BOS", {0, F4}},
    Typed{"\x1B[15~", {0, F5}}, Typed{"\x1B[17~", {0, F6}}, Typed{"\x1B[18~", {0, F7}},
    Typed{"\x1B[19~", {0, F8}}, Typed{"\x1B[20~", {0, F9}}, Typed{"\x1B[21~", {0, F10}},
    Typed{"\x1B[2~", {0, INS}}, Typed{"\x1B[3~", {0, DEL}}, Typed{"\x1B[5~", {0, PGUP}},
    Typed{"\x1B[6~", {0, PGDN}},
    // with a modifier, taken as the plain key
    Typed{"\x1B[1;5A", {0, UP}}, Typed{"\x1B[1;2B", {0, DOWN}}, Typed{"\x1B[3;5~", {0, DEL}},
    // rxvt and the Linux console
    Typed{"\x1B[1~", {0, HOME}}, Typed{"\x1B[4~", {0, END}}, Typed{"\x1B[7~", {0, HOME}},
    Typed{"\x1B[8~", {0, END}}, Typed{"\x1B[11~", {0, F1}}, Typed{"\x1B[12~", {0, F2}},
    Typed{"\x1B[13~", {0, F3}}, Typed{"\x1B[14~", {0, F4}}, Typed{"\x1B[[B", {0, F2}},
    Typed{"\x1B[[C", {0, F3}}, Typed{"\x1B[[D", {0, F4}}, Typed{"\x1B[[E", {0, F5}},
    // plain keys that a terminal sends as something else
    Typed{"\n", {'\r'}}, Typed{"\r", {'\r'}}, Typed{"\x7F", {'\b'}}, Typed{"\b", {'\b'}},
    Typed{"\t", {'\t'}},
    // UTF-8 of characters the PC has
    Typed{"\xC3\xA9", {0x82}}, Typed{"\xC3\xBC", {0x81}}, Typed{"\xC3\x84", {0x8E}},
    Typed{"\xC2\xA3", {0x9C}}, Typed{"\xE2\x96\x91", {0xB0}}, Typed{"\xE2\x94\x80", {0xC4}},
    Typed{"\xE2\x96\x88", {0xDB}}, Typed{"\xC2\xB0", {0xF8}},
};

void checkanybytes(std::string_view bytes) {
  Bytes in(bytes);
  std::deque<int> keys;
  while (in.left() > 0) {
    const size_t before = in.left();
    decodekey(in, keys);
    FUZZ_CHECK(in.left() < before);
  }
  for (size_t i = 0; i < keys.size(); ++i) {
    FUZZ_CHECK(keys[i] >= 0 && keys[i] <= 255);
    if (keys[i] != 0) continue;
    FUZZ_CHECK(i + 1 < keys.size() && fuzz::isscan(keys[i + 1]));
    ++i;
  }
}

// The PC's scan code of a letter key, by the rows of its keyboard: Alt with the letter.
int letterscan(char c) {
  static constexpr std::pair<std::string_view, int> rows[] = {
      {"qwertyuiop", 16}, {"asdfghjkl", 30}, {"zxcvbnm", 44}};
  for (const auto& [row, first] : rows)
    if (size_t at = row.find(c); at != std::string_view::npos) return first + int(at);
  return 0;
}

// Each input byte picks one key: a printable character as itself, Escape, Ctrl-@, or an
// entry of the tables. The bytes come all at once, as a terminal sends a chord: an
// Escape followed by a letter is Alt with that letter; an Escape typed alone is followed
// only by another key that starts with an Escape (anything else would join it).
void checktyped(std::string_view choice) {
  std::string bytes;
  std::vector<int> expected;
  bool afterescape = false;
  for (const char pick : choice) {
    const uint8_t b = uint8_t(pick);
    const size_t tables = ownentry.size() + sent.size();
    std::string typed;
    std::vector<int> keys;
    if (b >= 0x20 && b < 0x7F) {
      typed = std::string(1, char(b));
      keys = {b};
    } else if (b == 0x1B) {
      typed = "\x1B";
      keys = {0x1B};
    } else if (b == 0) {
      typed = std::string(1, '\0');
      keys = {0, 3};
    } else {
      const size_t k = b % tables;
      const Typed& t = k < ownentry.size() ? ownentry[k] : sent[k - ownentry.size()];
      typed = t.bytes;
      keys = t.keys;
    }
    if (afterescape && typed[0] != 0x1B) {
      if (typed.size() != 1 || !letterscan(typed[0])) continue;
      expected.back() = 0;  // the Escape and the letter are one key
      expected.push_back(letterscan(typed[0]));
      bytes += typed;
      afterescape = false;
      continue;
    }
    afterescape = b == 0x1B;
    bytes += typed;
    expected.insert(expected.end(), keys.begin(), keys.end());
  }
  Bytes in(bytes);
  std::deque<int> keys;
  while (in.left() > 0) decodekey(in, keys);
  FUZZ_CHECK(std::vector<int>(keys.begin(), keys.end()) == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool taught = [] {
    for (const Typed& t : ownentry) addkeysequence(t.bytes, t.keys[1]);
    return true;
  }();
  (void)taught;
  checkanybytes(fuzz::bytes(data, size));
  checktyped(fuzz::bytes(data, size));
  return 0;
}
