#include "platform/keyboard.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace platform {
namespace {

// Bytes of a string, as a terminal would deliver them, with nothing more to come.
class StringSource : public ByteSource {
 public:
  explicit StringSource(std::string bytes) : bytes_(std::move(bytes)) {}
  int get() override { return pos_ < bytes_.size() ? uint8_t(bytes_[pos_++]) : -1; }
  void unget(int) override { --pos_; }
  bool done() const { return pos_ >= bytes_.size(); }

 private:
  std::string bytes_;
  size_t pos_ = 0;
};

std::vector<int> decodeall(const std::string& bytes) {
  StringSource in(bytes);
  std::deque<int> out;
  while (!in.done()) decodekey(in, out);
  return {out.begin(), out.end()};
}

std::string printable(const std::string& bytes) {
  std::string s;
  for (char c : bytes) s += c == 27 ? std::string("ESC") : std::string(1, c);
  return s;
}

TEST(DecodeKey, MapsTerminalBytesToDosCodes) {
  struct Case {
    std::string in;
    std::vector<int> out;
  };
  const Case cases[] = {
      {"a", {'a'}},
      {"\r", {13}},
      {"\n", {13}},
      {"\x7F", {8}},
      {"\b", {8}},
      {"\t", {9}},
      {"\x03", {3}},
      {"\x1B", {27}},
      {"\x1B\x1B", {27, 27}},
      {"\x1B\x1B[A", {27, 0, UP}},
      {"\x1B[A", {0, UP}},
      {"\x1B[B", {0, DOWN}},
      {"\x1B[C", {0, RIGHT}},
      {"\x1B[D", {0, LEFT}},
      {"\x1BOA", {0, UP}},
      {"\x1BOD", {0, LEFT}},
      {"\x1B[H", {0, HOME}},
      {"\x1B[1~", {0, HOME}},
      {"\x1BOH", {0, HOME}},
      {"\x1B[7~", {0, HOME}},
      {"\x1B[F", {0, END}},
      {"\x1B[4~", {0, END}},
      {"\x1BOF", {0, END}},
      {"\x1B[8~", {0, END}},
      {"\x1B[2~", {0, INS}},
      {"\x1B[3~", {0, DEL}},
      {"\x1B[5~", {0, PGUP}},
      {"\x1B[6~", {0, PGDN}},
      {"\x1BOP", {0, F1}},
      {"\x1BOS", {0, F4}},
      {"\x1B[11~", {0, F1}},
      {"\x1B[14~", {0, F4}},
      {"\x1B[15~", {0, F5}},
      {"\x1B[17~", {0, F6}},
      {"\x1B[21~", {0, F10}},
      {"\x1B[[A", {0, F1}},
      {"\x1B[[E", {0, F5}},
      {"\x1B[1;5A", {0, UP}},
      {"\x1B[1;2H", {0, HOME}},
      {"\x1B[3;5~", {0, DEL}},
      {"\x1B[1;2P", {0, F1}},
      // unknown sequences are swallowed whole; what follows still counts
      {"\x1B[16~x", {'x'}},
      {"\x1B[99;9Zx", {'x'}},
      {"\x1BOzx", {'x'}},
      // ESC and a key sent together are an Alt chord: 0 and the key's scan code (octal
      // where a hex escape would take the key's letter or digit with it)
      {"\033d", {0, 32}},
      {"\033D", {0, 32}},
      {"\033c", {0, 46}},
      {"\x1Bs", {0, 31}},
      {"\x1Bq", {0, 16}},
      {"\x1Bm\x1B[A", {0, 50, 0, UP}},
      {"\0331", {0, 120}},
      {"\x1B!", {0, 120}},
      {"\0330", {0, 129}},
      {"\x1B=", {0, 131}},
      {"\x1B/", {0, 53}},
      {"\x1B\\", {0, 43}},
      {"\x1B\r", {0, 28}},
      {"\x1B\x7F", {0, 14}},
      {"\x1B ", {' '}},
      {"\x1B[", {0, 26}},
      {"\x1BO", {0, 24}},
      {"\x1B\x03x", {'x'}},      // Ctrl-Alt-C gives no code on a PC
      {"\x1B\xC3\xBCx", {'x'}},  // nor Alt with a character beyond ASCII
      // the eighth bit as meta: a byte that starts no UTF-8 character
      {"\xE4", {0, 32}},
      {"\xE3x", {0, 46, 'x'}},
      {"\xC3\xA4", {0x84}},  // a real a-umlaut stays one
      // a sequence cut short: Escape, and its bytes as keys of their own
      {"\x1B[1\r", {27, '[', '1', 13}},
      {"\x1B[[", {27, '[', '['}},
      {"\x1B[" + std::string(40, '1') + "~",
       [] {
         std::vector<int> keys{27, '['};
         keys.insert(keys.end(), 40, '1');
         keys.push_back('~');
         return keys;
       }()},
      // Ctrl-@ is the extended key 0, 3 and takes no other key with it
      {std::string("\0H", 2), {0, 3, 'H'}},
      // UTF-8 to code page 437 where it has the character
      {"\xC3\xBC", {0x81}},
      {"\xE2\x94\x80", {0xC4}},
      {"\xE2\x82\xAC", {}},
      {"\xBC"
       "a",
       {0, 51, 'a'}},
      {"\xC3"
       "a",
       {0, 46, 'a'}},
      {"a\x1B[Ab", {'a', 0, UP, 'b'}},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeall(c.in), c.out) << printable(c.in);
}

TEST(DecodeKey, TakesTerminfoSequences) {
  addkeysequence("\x1B[200q", F9);
  addkeysequence("\b", LEFT);  // a plain key is never remapped
  EXPECT_EQ(decodeall("\x1B[200q"), (std::vector<int>{0, F9}));
  EXPECT_EQ(decodeall("\b"), (std::vector<int>{8}));
}

TEST(DecodeKey, NothingWhenNoByteCame) {
  StringSource in("");
  std::deque<int> out;
  decodekey(in, out);
  EXPECT_TRUE(out.empty());
}

// Bytes with the times they came: those within the chord gap of the one before are one
// key, those further apart keys of their own, also when the wait brought them.
TEST(DecodeKey, TellsAChordFromKeysTypedApart) {
  struct Case {
    const char* what;
    std::vector<Arrival> there;  // before the decoding
    std::vector<Arrival> later;  // what the first wait brings, late ones too
    std::vector<int> out;
  };
  const Case cases[] = {
      {"Alt-D in one read", {{27, 100}, {'d', 100}}, {}, {0, 32}},
      {"Alt-D in two reads", {{27, 100}, {'d', 100 + chordgap}}, {}, {0, 32}},
      {"Escape, then d", {{27, 100}, {'d', 101 + chordgap}}, {}, {27, 'd'}},
      {"Escape and d typed apart during a wait",
       {{27, 1000}, {'d', 1200}, {'c', 1400}},
       {},
       {27, 'd', 'c'}},
      {"a sequence whose rest the wait brings", {{27, 100}}, {{'[', 110}, {'A', 110}}, {0, UP}},
      {"Escape alone: the wait brings nothing", {{27, 100}}, {}, {27}},
      {"Escape, then [ typed apart", {{27, 100}}, {{'[', 300}, {'A', 300}}, {27, '[', 'A'}},
      {"ESC [ then A apart", {{27, 100}, {'[', 100}, {'A', 500}}, {}, {0, 26, 'A'}},
      {"meta-d, then a continuation byte apart", {{0xE4, 100}, {0x80, 400}}, {}, {0, 32}},
  };
  for (const Case& c : cases) {
    std::deque<Arrival> arrivals(c.there.begin(), c.there.end());
    std::vector<int64_t> asked;
    auto waitmore = [&](int64_t until) {
      if (asked.empty()) arrivals.insert(arrivals.end(), c.later.begin(), c.later.end());
      asked.push_back(until);
    };
    std::deque<int> out;
    while (!arrivals.empty()) {
      ArrivalSource in(arrivals, waitmore);
      decodekey(in, out);
    }
    EXPECT_EQ(std::vector<int>(out.begin(), out.end()), c.out) << c.what;
    for (int64_t until : asked) EXPECT_LE(until, 1400 + chordgap) << c.what;
  }
}

TEST(ScriptKeyboard, DeliversTypedKeysInOrder) {
  ScriptKeyboard k;
  k.type("a\r");
  k.ext(HOME);
  k.key(27);
  EXPECT_EQ(k.pending(), 5u);
  EXPECT_TRUE(k.kbhit());
  for (int want : {int('a'), 13, 0, int(HOME), 27}) EXPECT_EQ(k.getch(), want);
  EXPECT_TRUE(k.empty());
  EXPECT_FALSE(k.kbhit());
}

TEST(ScriptKeyboard, RunsTheIdleHookWhenEmpty) {
  ScriptKeyboard k;
  int idles = 0;
  k.onidle = [&] {
    if (++idles == 2) k.type("z");
  };
  EXPECT_FALSE(k.kbhit());
  EXPECT_EQ(k.getch(), 'z');
  EXPECT_EQ(idles, 2);
  EXPECT_THROW(k.getch(), std::runtime_error);
  EXPECT_EQ(idles, 3);
}

TEST(ScriptKeyboard, GetchWithoutKeysFails) {
  ScriptKeyboard k;
  EXPECT_THROW(k.getch(), std::runtime_error);
}

}  // namespace
}  // namespace platform
