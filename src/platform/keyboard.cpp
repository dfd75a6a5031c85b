#include "platform/keyboard.h"

#include <map>
#include <stdexcept>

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

namespace {

constexpr int esc = 27;
constexpr size_t longestsequence = 32;  // longer sequences are read but not kept

// Sequences that the terminal's terminfo entry names.
std::map<std::string, int>& terminfokeys() {
  static std::map<std::string, int> keys;
  return keys;
}

// Reads the rest of an ESC sequence whose introducer ('[' or 'O') is already in seq:
// parameter and intermediate bytes, then the final byte. False when the bytes stop
// before the final byte.
bool readsequence(ByteSource& in, std::string& seq) {
  for (;;) {
    int b = in.get();
    if (b < 0) return false;
    if (seq.size() < longestsequence) seq += char(b);
    if (b >= 0x40 && b <= 0x7E) return true;
    if (b < 0x20 || b > 0x3F) return false;  // not a sequence byte: drop what came
  }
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

// Decodes an ESC sequence; the ESC is already read.
void decodeescape(ByteSource& in, std::deque<int>& out) {
  const int b = in.get();
  if (b < 0) {
    out.push_back(esc);
    return;
  }
  if (b == esc) {  // Escape pressed twice: the first is a key of its own
    in.unget(b);
    out.push_back(esc);
    return;
  }
  if (b != '[' && b != 'O') return;  // an Alt chord: not a DOS key
  std::string seq{char(esc), char(b)};
  if (b == '[') {  // the Linux console sends ESC [ [ A for F1
    if (int c = in.get(); c == '[')
      seq += char(c);
    else if (c >= 0)
      in.unget(c);
  }
  if (!readsequence(in, seq)) return;
  auto found = terminfokeys().find(seq);
  int scan = found != terminfokeys().end() ? found->second : commonkey(seq);
  if (scan) {
    out.push_back(0);
    out.push_back(scan);
  }
}

// Decodes a UTF-8 character whose lead byte is read into its CP437 byte, if any.
void decodeutf8(ByteSource& in, int lead, std::deque<int>& out) {
  int more;
  char32_t cp;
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
    return;  // a stray continuation byte or no UTF-8 lead
  }
  for (; more > 0; --more) {
    int b = in.get();
    if (b < 0) return;
    if ((b & 0xC0) != 0x80) {
      in.unget(b);
      return;
    }
    cp = (cp << 6) | char32_t(b & 0x3F);
  }
  if (int ch = cp437byte(cp); ch >= 0) out.push_back(ch);
}

}  // namespace

void decodekey(ByteSource& in, std::deque<int>& out) {
  const int c = in.get();
  if (c < 0) return;
  if (c == esc) return decodeescape(in, out);
  if (c >= 0x80) return decodeutf8(in, c, out);
  if (c == 0) {  // Ctrl-@: the PC keyboard's extended key 0, 3
    out.push_back(0);
    return out.push_back(3);
  }
  if (c == '\n') return out.push_back('\r');
  if (c == 127) return out.push_back('\b');
  out.push_back(c);
}

// Only escape sequences are taken, so that no terminfo entry can remap a plain key.
void addkeysequence(const std::string& sequence, int scan) {
  if (sequence.size() >= 2 && sequence[0] == char(esc)) terminfokeys()[sequence] = scan;
}

}  // namespace platform
