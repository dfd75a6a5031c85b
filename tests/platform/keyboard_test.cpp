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
      {"\x1Bx", {}},
      {"\x1B[", {}},
      // UTF-8 to code page 437 where it has the character
      {"\xC3\xBC", {0x81}},
      {"\xE2\x94\x80", {0xC4}},
      {"\xE2\x82\xAC", {}},
      {"\xBC"
       "a",
       {'a'}},
      {"\xC3"
       "a",
       {'a'}},
      {"a\x1B[Ab", {'a', 0, UP, 'b'}},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeall(c.in), c.out) << printable(c.in);
}

// Ctrl-@ (Ctrl-Space) sends a NUL; a lone 0 would read as the start of an extended
// key and take the next key as its scan code. On a PC keyboard it is the key 0, 3.
TEST(DecodeKey, NulIsTheExtendedKeyCtrlAt) {
  EXPECT_EQ(decodeall(std::string("\0H", 2)), (std::vector<int>{0, 3, 'H'}));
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
