#include "platform/keyboard.h"

#include <map>
#include <stdexcept>
#include <string_view>

#include "platform/screen.h"

namespace platform {

void ScriptKeyboard::type(const std::string& text) {
  for (char c : text) queue_.push_back(uint8_t(c));
}

void ScriptKeyboard::key(int code) { queue_.push_back(code); }

void ScriptKeyboard::ext(int scan) {
  queue_.push_back(0);
  queue_.push_back(scan);
}

bool ScriptKeyboard::kbhit() {
  if (queue_.empty() && onidle) onidle();
  return !queue_.empty();
}

int ScriptKeyboard::getch() {
  if (queue_.empty() && onidle) onidle();
  if (queue_.empty()) throw std::runtime_error("script ran out of keys");
  int code = queue_.front();
  queue_.pop_front();
  return code;
}

int ArrivalSource::get() {
  if (taken_.empty()) {
    if (arrivals_.empty()) return -1;
  } else {
    const int64_t last = taken_.back().at;
    if (arrivals_.empty()) waitmore_(last + chordgap);
    if (arrivals_.empty() || arrivals_.front().at - last > chordgap) return -1;
  }
  taken_.push_back(arrivals_.front());
  arrivals_.pop_front();
  return taken_.back().byte;
}

// The decoder gives back what it took last first, so each byte keeps its time.
void ArrivalSource::unget(int byte) {
  Arrival a{uint8_t(byte), taken_.empty() ? 0 : taken_.back().at};
  if (!taken_.empty()) taken_.pop_back();
  arrivals_.push_front(a);
}

namespace {

constexpr int esc = 27;
constexpr size_t longestsequence = 32;  // no key's sequence is longer
constexpr int ctrlat = 3;               // the scan code of Ctrl-@ on a PC keyboard

// Sequences that the terminal's terminfo entry names.
std::map<std::string, int>& terminfokeys() {
  static std::map<std::string, int> keys;
  return keys;
}

// Reads the rest of an ESC sequence whose introducer ('[' or 'O') is already in seq:
// parameter and intermediate bytes, then the final byte. False, with every byte read
// in seq, when a byte that belongs to no sequence comes first, the bytes stop, or
// the sequence grows longer than any key's.
bool readsequence(ByteSource& in, std::string& seq) {
  while (seq.size() < longestsequence) {
    int b = in.get();
    if (b < 0) return false;
    seq += char(b);
    if (b >= 0x40 && b <= 0x7E) return true;
    if (b < 0x20 || b > 0x3F) return false;
  }
  return false;
}

// The first numeric parameter of a CSI sequence ("\x1B[15;5~" gives 15), or 0.
int firstparameter(const std::string& seq) {
  int n = 0;
  for (size_t i = 2; i < seq.size() && seq[i] >= '0' && seq[i] <= '9' && n < 1000; ++i)
    n = n * 10 + (seq[i] - '0');
  return n;
}

// The scan code of a final letter used by both ESC [ and ESC O forms.
int letterkey(char final) {
  switch (final) {
    case 'A':
      return UP;
    case 'B':
      return DOWN;
    case 'C':
      return RIGHT;
    case 'D':
      return LEFT;
    case 'H':
      return HOME;
    case 'F':
      return END;
    default:
      return 0;
  }
}

// The scan code of ESC [ n ~.
int tildekey(int n) {
  switch (n) {
    case 1:
    case 7:
      return HOME;
    case 2:
      return INS;
    case 3:
      return DEL;
    case 4:
    case 8:
      return END;
    case 5:
      return PGUP;
    case 6:
      return PGDN;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return F1 + (n - 11);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return F6 + (n - 17);
    default:
      return 0;
  }
}

// The scan code of a sequence that terminals commonly send, or 0. Modifier
// parameters (ESC [ 1 ; 5 A) are ignored, so modified keys act as plain ones.
int commonkey(const std::string& seq) {
  const char final = seq.back();
  if (seq.size() == 4 && seq[2] == '[')
    return final >= 'A' && final <= 'E' ? F1 + (final - 'A') : 0;
  if (final >= 'P' && final <= 'S') return F1 + (final - 'P');
  if (final == '~') return tildekey(firstparameter(seq));
  return letterkey(final);
}

// The scan code of the PC key that gives a character with Alt, shifted or not (US
// layout, as the BIOS counts them), or 0 for a character that no Alt chord gives.
int altscan(int c) {
  static constexpr struct {
    std::string_view plain, shifted;
    int first;
  } rows[] = {
      {"1234567890-=", "!@#$%^&*()_+", 120},
      {"qwertyuiop[]", "QWERTYUIOP{}", 16},
      {"asdfghjkl;'`", "ASDFGHJKL:\"~", 30},
      {"\\zxcvbnm,./", "|ZXCVBNM<>?", 43},
  };
  for (const auto& row : rows)
    for (std::string_view keys : {row.plain, row.shifted})
      if (size_t at = keys.find(char(c)); c > ' ' && at != std::string_view::npos)
        return row.first + int(at);
  switch (c) {
    case '\r':
      return 28;
    case '\t':
      return 165;
    case '\b':
    case 127:
      return 14;
    default:
      return 0;
  }
}

// An Alt chord: 0 and the key's scan code, as DOS delivers it. Alt-Space is a space, and
// a chord that gives no code on a PC (Ctrl-Alt-C) gives nothing.
void chord(int c, std::deque<int>& out) {
  if (c == ' ') return out.push_back(' ');
  if (const int scan = altscan(c)) {
    out.push_back(0);
    out.push_back(scan);
  }
}

// Reads the continuation bytes of a UTF-8 character whose lead byte is read. False,
// with every byte after the lead given back, when the lead starts no character or the
// rest does not come.
bool readutf8(ByteSource& in, int lead, char32_t& cp) {
  int more;
  if ((lead & 0xE0) == 0xC0) {
    more = 1;
    cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    more = 2;
    cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    more = 3;
    cp = lead & 0x07;
  } else {
    return false;  // a stray continuation byte or no UTF-8 lead
  }
  std::string taken;
  for (; more > 0; --more) {
    const int b = in.get();
    if (b >= 0) taken += char(b);
    if (b < 0 || (b & 0xC0) != 0x80) {
      for (size_t i = taken.size(); i > 0; --i) in.unget(uint8_t(taken[i - 1]));
      return false;
    }
    cp = (cp << 6) | char32_t(b & 0x3F);
  }
  return true;
}

// A byte above 127 is a UTF-8 character, its CP437 byte if it has one; a byte that
// starts none is a meta key: the eighth bit set on the character of an Alt chord.
void decodehigh(ByteSource& in, int lead, std::deque<int>& out) {
  char32_t cp;
  if (!readutf8(in, lead, cp)) return chord(lead & 0x7F, out);
  if (int ch = cp437byte(cp); ch >= 0) out.push_back(ch);
}

// Decodes what follows an ESC that is already read. Bytes sent with it make one key: a
// sequence, or an Alt chord (ESC and the key, as terminals send Alt); an ESC alone, or
// before the ESC of another key, is the key Escape. A byte that did not come with the
// ESC was typed apart and is a key of its own (the source tells).
void decodeescape(ByteSource& in, std::deque<int>& out) {
  const int b = in.get();
  if (b < 0 || b == esc) {
    if (b >= 0) in.unget(b);
    return out.push_back(esc);
  }
  if (b >= 0x80) {  // Alt with a character beyond ASCII: no PC key gives it
    std::deque<int> none;
    return decodehigh(in, b, none);
  }
  if (b != '[' && b != 'O') return chord(b, out);
  std::string seq{char(esc), char(b)};
  if (b == '[') {  // the Linux console sends ESC [ [ A for F1
    if (int c = in.get(); c == '[')
      seq += char(c);
    else if (c >= 0)
      in.unget(c);
  }
  if (!readsequence(in, seq)) {
    if (seq.size() == 2) return chord(b, out);  // Alt-[ or Alt-O
    for (size_t i = seq.size(); i > 1; --i) in.unget(uint8_t(seq[i - 1]));
    return out.push_back(esc);
  }
  auto found = terminfokeys().find(seq);
  int scan = found != terminfokeys().end() ? found->second : commonkey(seq);
  if (scan) {
    out.push_back(0);
    out.push_back(scan);
  }
}

}  // namespace

void decodekey(ByteSource& in, std::deque<int>& out) {
  const int c = in.get();
  if (c < 0) return;
  if (c == esc) return decodeescape(in, out);
  if (c == 0) {  // Ctrl-@ (Ctrl-Space): an extended key on a PC
    out.push_back(0);
    out.push_back(ctrlat);
    return;
  }
  if (c >= 0x80) return decodehigh(in, c, out);
  if (c == '\n') return out.push_back('\r');
  if (c == 127) return out.push_back('\b');
  out.push_back(c);
}

// Only escape sequences are taken, so that no terminfo entry can remap a plain key.
void addkeysequence(const std::string& sequence, int scan) {
  if (sequence.size() >= 2 && sequence[0] == char(esc)) terminfokeys()[sequence] = scan;
}

}  // namespace platform
