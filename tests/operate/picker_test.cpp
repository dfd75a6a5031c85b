// The loco picker of a type C hand throttle, on the test clock with scripted lever
// readings and button presses.
#include "operate/picker.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "operate/loop.h"
#include "platform/conio.h"
#include "state/tables.h"
#include "support/scenario.h"

namespace {

constexpr int ZERO = 0, CENTRE = 135, FULL = 255;  // calibration 0-255
constexpr int COARSECENTRE = 140;                  // 8/15 to 9/15: a short press steps nothing

// One stretch of the script: `times` readings of the lever with the button as given.
struct Lever {
  int reading;
  bool pressed;
  int times = 1;
};

// Ten readings that make one cycle of the picker with the button released.
Lever cycle(int reading, int cycles = 1) { return {reading, false, 10 * cycles}; }

// clang-format off
const std::string drawing[8] = {
    "┌─────────┐     ┌──┐    ┌─────────┐ ┌─────────┐ ┌──┐   ┌──┐ ┌─────────┐ ┌─────────┐ ┌─────────┐ ┌─────────┐ ┌─────────┐",
    "│  ┌───┐  │    ┌┘  │    │ ┌────┐  │ └──────┐  │ │  │   │  │ │  ┌──────┘ │  ┌──────┘ └──────┐  │ │  ┌───┐  │ │  ┌───┐  │",
    "│  │   │  │    └┐  │    └─┘  ┌─┘ ┌┘        │  │ │  │   │  │ │  │        │  │              ┌┘  │ │  │   │  │ │  │   │  │",
    "│  │   │  │     │  │       ┌─┘ ┌─┘    ┌────┘  │ │  └───┘  │ │  └──────┐ │  └──────┐      ┌┘  ┌┘ │  └───┘  │ │  └───┘  │",
    "│  │   │  │     │  │     ┌─┘ ┌─┘      └────┐  │ └──────┐  │ └──────┐  │ │  ┌───┐  │     ┌┘  ┌┘  │  ┌───┐  │ └──────┐  │",
    "│  │   │  │     │  │    ┌┘ ┌─┘             │  │        │  │        │  │ │  │   │  │     │  ┌┘   │  │   │  │        │  │",
    "│  └───┘  │    ┌┘  └┐   │  └──────┐ ┌──────┘  │        │  │ ┌──────┘  │ │  └───┘  │     │  │    │  └───┘  │ ┌──────┘  │",
    "└─────────┘    └────┘   └─────────┘ └─────────┘        └──┘ └─────────┘ └─────────┘     └──┘    └─────────┘ └─────────┘",
};
// clang-format on

// The blank and the six box characters of the sheets, in code page 437.
std::string cp437(const std::string& utf8) {
  static const std::pair<const char*, char> box[] = {{"┌", '\xDA'}, {"─", '\xC4'}, {"┐", '\xBF'},
                                                     {"│", '\xB3'}, {"└", '\xC0'}, {"┘", '\xD9'}};
  std::string out;
  for (size_t p = 0; p < utf8.size();) {
    bool found = false;
    for (const auto& [u, b] : box)
      if (utf8.compare(p, std::strlen(u), u) == 0) {
        out += b;
        p += std::strlen(u);
        found = true;
      }
    if (!found) out += utf8[p++];
  }
  return out;
}

class Picker : public Scenario {
 protected:
  static constexpr int I = 2;  // throttle index

  void SetUp() override {
    Scenario::SetUp();
    start();
    throttle[I].min = 0;
    throttle[I].max = 255;
  }

  // The readings of input I, one per dccreadthrottles, in order; running past the end
  // fails the test. at(n, f) runs f just before the n-th reading (from 1) is answered.
  void script(const std::vector<Lever>& steps, const std::vector<Lever>& then) {
    for (const auto* part : {&steps, &then})
      for (const Lever& l : *part)
        for (int n = 0; n < l.times; ++n) script_.push_back(l);
    driver_.answer = [this](Regs& r) {
      if (r.ah() == 0xCB) port_ = r.dx;
      if (r.ah() != 0xCA || port_ != 0x201) return false;
      if (reads_ >= script_.size()) throw std::runtime_error("lever script ran out");
      const Lever& l = script_[reads_++];
      if (auto f = hooks_.find(reads_); f != hooks_.end()) f->second();
      driver_.readings[I] = int16_t(l.reading);
      driver_.buttons = l.pressed ? 1 << I : 0;
      return false;
    };
  }
  void at(size_t read, std::function<void()> f) { hooks_[read] = std::move(f); }

  // Opens the picker as the long press does: with the button still held.
  void run() {
    int k = 1 << I;
    picker(I, k);
    EXPECT_EQ(k, driver_.buttons);
  }

  // The glyphs on the screen: the three digits ('?' for none) and the sign.
  char glyphat(const char* sheet, int width, int count, int column) const {
    for (int g = 0; g < count; ++g) {
      bool same = true;
      for (int j = 0; j < 8 && same; ++j)
        for (int x = 0; x < 12 && same; ++x)
          same = screen_.at(column + x, 9 + j).ch == uint8_t(sheet[j * width + g * 12 + x]);
      if (same) return char('0' + g);
    }
    return '?';
  }
  std::string number() const {
    std::string s;
    for (int d = 0; d < 3; ++d) s += glyphat(numbers, 120, 10, 27 + 13 * d);
    return s;
  }
  char sign() const { return glyphat(dash, 24, 2, 15); }  // '0' none, '1' minus
  bool blank(int left, int right, int top, int bottom) const {
    for (int y = top; y <= bottom; ++y)
      for (int x = left; x <= right; ++x)
        if (screen_.at(x, y).ch != ' ') return false;
    return true;
  }

  // Snapshots of what the picker showed just before a given reading.
  void shownat(size_t read, std::string& shown) {
    at(read, [this, &shown] { shown = number() + sign(); });
  }

  // Gap in ms between reading n and n + 1 (from 1), from the recorded calls.
  int64_t gap(size_t n) const {
    std::vector<int64_t> times;
    for (const auto& c : driver_.calls)
      if (c.in.ah() == 0xCA) times.push_back(c.at);
    // two CAh calls per reading: the first of each pair
    return times.at(2 * n) - times.at(2 * (n - 1));
  }

  // The press that confirms (held through the half second), then the lever at zero.
  static std::vector<Lever> confirm() { return {{ZERO, true, 2}, {ZERO, false}}; }

  std::vector<Lever> script_;
  size_t reads_ = 0;
  uint16_t port_ = 0x201;
  std::map<size_t, std::function<void()>> hooks_;
};

TEST(Glyphs, SheetsHoldTheDrawnDigitsAndTheMinusBar) {
  for (int j = 0; j < 8; ++j) {
    std::string row = cp437(drawing[j]);
    row.resize(120, ' ');
    EXPECT_EQ(std::string(numbers + j * 120, 120), row) << "row " << j + 1;
  }
  EXPECT_EQ(numbers[960], '\0');
  std::string minus(8 * 24, ' ');
  minus.replace(3 * 24 + 15, 8, "\xDA\xC4\xC4\xC4\xC4\xC4\xC4\xBF");
  minus.replace(4 * 24 + 15, 8, "\xC0\xC4\xC4\xC4\xC4\xC4\xC4\xD9");
  EXPECT_EQ(std::string(dash, 192), minus);
  EXPECT_EQ(dash[192], '\0');
}

TEST_F(Picker, OpenedAtLeverZeroShows000AfterOneCycle) {
  c.mono = 1;
  std::string first;
  int corner = 0, digit = 0;
  shownat(13, first);  // two readings while the button is let go, then a cycle
  at(3, [&] { corner = attr(1, 1), digit = attr(27, 9); });
  script({{ZERO, true}, {ZERO, false}, cycle(ZERO)}, confirm());
  run();
  EXPECT_EQ(first, "0000");
  EXPECT_EQ(corner, 15);  // bright white on black, also on a monochrome display
  EXPECT_EQ(digit, 15);
}

// The let-go wait of 200 ms, then at lever zero no wait beyond the reading itself.
TEST_F(Picker, LetGoThenWaitsNothingAtLeverZero) {
  script({{ZERO, true, 3}, cycle(ZERO)}, confirm());
  run();
  for (size_t n = 1; n < 13; ++n) EXPECT_EQ(gap(n), n == 4 ? 1 + 200 : 1) << n;
}

struct WaitCase {
  int16_t min, max;
  int reading;
  int64_t wait;  // ms after each reading, beyond the reading's own 1 ms
};

class PickerWait : public Picker, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(PickerWait, WaitAfterEachReadingFollowsTheLeverOffset) {
  const WaitCase& w = GetParam();
  throttle[I].min = w.min;
  throttle[I].max = w.max;
  script({{ZERO, false}, {w.reading, false, 10}}, confirm());
  run();
  for (size_t n = 2; n < 11; ++n) EXPECT_EQ(gap(n), 1 + w.wait) << n;
}

INSTANTIATE_TEST_SUITE_P(
    Offsets, PickerWait,
    ::testing::Values(WaitCase{0, 255, CENTRE, 140},  // delta 0
                      WaitCase{0, 255, 140, 70},      // delta 1
                      WaitCase{0, 255, 200, 15},      // delta 8
                      WaitCase{0, 255, 214, 12},      // delta 10
                      WaitCase{0, 255, 223, 4},       // delta 11
                      WaitCase{0, 255, 239, 1},       // delta 13
                      WaitCase{0, 255, FULL, 0},      // delta 15
                      WaitCase{0, 255, 99, 28},       // delta -4
                      // Far outside the range: the square no longer fits 16 bits, where
                      // it would give a negative wait; the wait stays 0.
                      WaitCase{0, 0, 32805, 0}, WaitCase{0, 0, 300, 0}));

TEST_F(Picker, CentreBandLeavesTheNumberAndDrawsOnlyTheSign) {
  bool digitsblank = false;
  std::string shown;
  at(32, [&] {
    digitsblank = blank(27, 64, 9, 16);
    shown = std::string(1, sign());
  });
  script({{ZERO, false}, cycle(132), cycle(139), cycle(CENTRE)}, confirm());
  run();
  EXPECT_TRUE(digitsblank);
  EXPECT_EQ(shown, "0");
  EXPECT_TRUE(locos[1].active);  // still the starting number
  EXPECT_EQ(locos[1].throttle, I);
}

TEST_F(Picker, CountingUpFrom000SkipsActiveLocomotives) {
  locos[1].active = 1;
  locos[2].active = 1;
  std::string before, after;
  shownat(12, before);
  shownat(22, after);
  script({{ZERO, false}, cycle(ZERO), cycle(FULL)}, confirm());
  run();
  EXPECT_EQ(before, "0000");
  EXPECT_EQ(after, "0030");
}

// The starting number 1 active with the lever in the centre: the skip goes upward.
TEST_F(Picker, ActiveStartingNumberAtCentreSkipsUpward) {
  locos[1].active = 1;
  locos[2].active = 1;
  std::string shown;
  shownat(12, shown);
  script({{ZERO, false}, cycle(CENTRE)}, confirm());
  run();
  EXPECT_EQ(shown, "0030");
  EXPECT_TRUE(locos[3].active);
}

struct TurnCase {
  std::vector<int> active;
  std::string shown;
};

class PickerTurn : public Picker, public ::testing::WithParamInterface<TurnCase> {};

// From 001 at full lever: 126 cycles reach 127, two more stay there or turn.
TEST_P(PickerTurn, CountingStopsOrTurnsAt127) {
  for (int a : GetParam().active) locos[a].active = 1;
  std::string shown;
  shownat(1 + 1280 + 1, shown);
  script({{ZERO, false}, cycle(FULL, 128)}, confirm());
  run();
  EXPECT_EQ(shown, GetParam().shown + "0");
}

INSTANTIATE_TEST_SUITE_P(At127, PickerTurn,
                         ::testing::Values(TurnCase{{}, "127"}, TurnCase{{127}, "126"},
                                           TurnCase{{126, 127}, "125"},
                                           TurnCase{{0, 125, 126, 127}, "124"}),
                         [](const auto& info) { return "Shows" + info.param.shown; });

TEST_F(Picker, ShortPressTogglesTheSign) {
  std::string plain, minus, again;
  shownat(12, plain);
  shownat(14, minus);  // the press, then the reading after half a second
  shownat(16, again);
  script({{ZERO, false}, cycle(ZERO), {ZERO, true}, {ZERO, false}, {ZERO, true}, {ZERO, false}},
         confirm());
  run();
  EXPECT_EQ(plain, "0000");
  EXPECT_EQ(minus, "0001");
  EXPECT_EQ(again, "0000");
}

// A short press steps the number once by the coarse offset, except in its centre band.
TEST_F(Picker, ShortPressStepsByTheCoarseOffset) {
  std::string right, centre;
  shownat(4, right);
  shownat(6, centre);
  script({{ZERO, false}, {FULL, true}, {FULL, false}, {COARSECENTRE, true}, {COARSECENTRE, false}},
         confirm());
  run();
  EXPECT_EQ(right, "0021");
  EXPECT_EQ(centre, "0020");
}

// To 012 at full lever, the sign on with a short press in the coarse centre band.
std::vector<Lever> to012withsign() {
  return {{ZERO, false}, cycle(FULL, 11), {COARSECENTRE, true}, {COARSECENTRE, false}};
}

TEST_F(Picker, Confirming012WithTheSignTiesItToTheThrottle) {
  locos[12].spmode = 1;
  throttle[I].spmode = 2;
  throttle[I].lastkeytime = 12345;
  uint8_t before[4000], after[4000];
  gettext(1, 1, 80, 25, before);
  const int x = wherex(), y = wherey();
  std::string shown, waiting;
  shownat(114, shown);
  // The confirm screen stays while the lever is above zero or the button is held.
  at(118, [&] { waiting = row(12); });
  script(to012withsign(), {{ZERO, true, 2}, {40, false, 3}, {ZERO, true}, {ZERO, false}});
  run();
  EXPECT_EQ(shown, "0121");
  EXPECT_EQ(waiting, std::string(24, ' ') + "Set throttle to zero position");
  EXPECT_EQ(reads_, script_.size());

  gettext(1, 1, 80, 25, after);
  EXPECT_EQ(std::string(before, before + 4000), std::string(after, after + 4000));
  EXPECT_EQ(screen_.current().left, 30);
  EXPECT_EQ(screen_.current().bottom, 15);
  EXPECT_EQ(wherex(), x);
  EXPECT_EQ(wherey(), y);
  EXPECT_EQ(screen_.cursor(), platform::CursorShape::normal);
  EXPECT_EQ(screen_.attribute(), 0x07);

  EXPECT_TRUE(locos[12].inv);
  EXPECT_EQ(locos[12].throttle, I);
  EXPECT_TRUE(locos[12].active);
  EXPECT_EQ(throttle[I].spmode, 1);
  EXPECT_EQ(throttle[I].lastkeytime, 0);
  driver_.clear();
  driver_.answer = nullptr;
  passes(1);
  EXPECT_TRUE(called("AH=0A AL=02 BL=0C")) << ::testing::PrintToString(calls());
}

TEST_F(Picker, Confirming000ReleasesTheThrottlesLocomotives) {
  for (int a : {5, 9, 7}) {
    locos[a].active = 1;
    locos[a].throttle = a == 7 ? 3 : I;
  }
  passes(1);
  driver_.clear();
  script({{ZERO, false}, cycle(ZERO)}, confirm());
  run();
  EXPECT_FALSE(locos[5].active);
  EXPECT_FALSE(locos[9].active);
  EXPECT_EQ(locos[5].throttle, I);
  EXPECT_EQ(locos[9].throttle, I);
  EXPECT_TRUE(locos[7].active);
  driver_.answer = nullptr;
  passes(1);
  EXPECT_TRUE(called("AH=0B BL=05"));
  EXPECT_TRUE(called("AH=0B BL=09"));
  EXPECT_FALSE(called("AH=0B BL=07"));
}

// The whole screen of the picker showing -012, as text with the box characters in
// UTF-8. VURIDA_UPDATE_GOLDEN=1 writes the file anew.
TEST_F(Picker, GoldenScreenShowing012) {
  std::string shown;
  at(114, [&] { shown = screen_.dump(); });
  script(to012withsign(), confirm());
  run();
  const std::string path = std::string(VURIDA_TEST_DATA) + "/picker-012.txt";
  if (std::getenv("VURIDA_UPDATE_GOLDEN")) std::ofstream(path, std::ios::binary) << shown;
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path << " missing; run with VURIDA_UPDATE_GOLDEN=1";
  std::stringstream golden;
  golden << in.rdbuf();
  EXPECT_EQ(shown, golden.str());
}

}  // namespace

namespace {

// Through the operate loop: a type C throttle at standstill, its button held for more
// than 45 ticks, opens the picker; 001 chosen at once, with the direction unchanged.
TEST_F(Picker, LongPressAtStandstillOpensThePickerFromTheLoop) {
  throttle[I].type = TYPE_C;
  driver_.readings[I] = ZERO;
  passes(2);
  driver_.buttons = 1 << I;
  passes(1);  // the press reverses at once
  const bool reversed = throttle[I].dir;
  advance(2400);
  passes(1);
  EXPECT_EQ(reads_, 0u);
  advance(200);
  bool opened = false;
  at(2, [&] { opened = blank(1, 80, 1, 25); });  // 1 is the loop's own reading
  script({{ZERO, true}, {ZERO, false}}, {{CENTRE, true, 2}, {ZERO, false}});
  passes(1);
  EXPECT_TRUE(opened);
  EXPECT_EQ(reads_, script_.size());
  EXPECT_NE(throttle[I].dir, reversed);  // as before the press
  EXPECT_TRUE(locos[1].active);
  EXPECT_EQ(locos[1].throttle, I);
  driver_.answer = nullptr;
  driver_.clear();
  passes(1);
  EXPECT_TRUE(called("AH=0A AL=02 BL=01"));
}

}  // namespace
