#include "operate/picker.h"

#include <cstdio>
#include <cstdlib>

#include "driver/dcc.h"
#include "operate/console.h"
#include "operate/dialogs.h"
#include "operate/throttles.h"
#include "platform/conio.h"
#include "state/tables.h"

// The sheets keep one drawn row above its bytes.
// clang-format off
const char numbers[961] =
    // ┌─────────┐     ┌──┐    ┌─────────┐ ┌─────────┐ ┌──┐   ┌──┐ ┌─────────┐ ┌─────────┐ ┌─────────┐ ┌─────────┐ ┌─────────┐
    "\xDA\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xBF     \xDA\xC4\xC4\xBF    \xDA\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xBF \xDA\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xBF \xDA\xC4\xC4\xBF   \xDA\xC4\xC4\xBF "
    "\xDA\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xBF \xDA\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xBF \xDA\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xBF \xDA\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xBF \xDA\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xBF "
    // │  ┌───┐  │    ┌┘  │    │ ┌────┐  │ └──────┐  │ │  │   │  │ │  ┌──────┘ │  ┌──────┘ └──────┐  │ │  ┌───┐  │ │  ┌───┐  │
    "\xB3  \xDA\xC4\xC4\xC4\xBF  \xB3    \xDA\xD9  \xB3    \xB3 \xDA\xC4\xC4\xC4\xC4\xBF  \xB3 \xC0\xC4\xC4\xC4\xC4\xC4\xC4\xBF  \xB3 \xB3  \xB3   \xB3  \xB3 "
    "\xB3  \xDA\xC4\xC4\xC4\xC4\xC4\xC4\xD9 \xB3  \xDA\xC4\xC4\xC4\xC4\xC4\xC4\xD9 \xC0\xC4\xC4\xC4\xC4\xC4\xC4\xBF  \xB3 \xB3  \xDA\xC4\xC4\xC4\xBF  \xB3 \xB3  \xDA\xC4\xC4\xC4\xBF  \xB3 "
    // │  │   │  │    └┐  │    └─┘  ┌─┘ ┌┘        │  │ │  │   │  │ │  │        │  │              ┌┘  │ │  │   │  │ │  │   │  │
    "\xB3  \xB3   \xB3  \xB3    \xC0\xBF  \xB3    \xC0\xC4\xD9  \xDA\xC4\xD9 \xDA\xD9        \xB3  \xB3 \xB3  \xB3   \xB3  \xB3 "
    "\xB3  \xB3        \xB3  \xB3              \xDA\xD9  \xB3 \xB3  \xB3   \xB3  \xB3 \xB3  \xB3   \xB3  \xB3 "
    // │  │   │  │     │  │       ┌─┘ ┌─┘    ┌────┘  │ │  └───┘  │ │  └──────┐ │  └──────┐      ┌┘  ┌┘ │  └───┘  │ │  └───┘  │
    "\xB3  \xB3   \xB3  \xB3     \xB3  \xB3       \xDA\xC4\xD9 \xDA\xC4\xD9    \xDA\xC4\xC4\xC4\xC4\xD9  \xB3 \xB3  \xC0\xC4\xC4\xC4\xD9  \xB3 "
    "\xB3  \xC0\xC4\xC4\xC4\xC4\xC4\xC4\xBF \xB3  \xC0\xC4\xC4\xC4\xC4\xC4\xC4\xBF      \xDA\xD9  \xDA\xD9 \xB3  \xC0\xC4\xC4\xC4\xD9  \xB3 \xB3  \xC0\xC4\xC4\xC4\xD9  \xB3 "
    // │  │   │  │     │  │     ┌─┘ ┌─┘      └────┐  │ └──────┐  │ └──────┐  │ │  ┌───┐  │     ┌┘  ┌┘  │  ┌───┐  │ └──────┐  │
    "\xB3  \xB3   \xB3  \xB3     \xB3  \xB3     \xDA\xC4\xD9 \xDA\xC4\xD9      \xC0\xC4\xC4\xC4\xC4\xBF  \xB3 \xC0\xC4\xC4\xC4\xC4\xC4\xC4\xBF  \xB3 "
    "\xC0\xC4\xC4\xC4\xC4\xC4\xC4\xBF  \xB3 \xB3  \xDA\xC4\xC4\xC4\xBF  \xB3     \xDA\xD9  \xDA\xD9  \xB3  \xDA\xC4\xC4\xC4\xBF  \xB3 \xC0\xC4\xC4\xC4\xC4\xC4\xC4\xBF  \xB3 "
    // │  │   │  │     │  │    ┌┘ ┌─┘             │  │        │  │        │  │ │  │   │  │     │  ┌┘   │  │   │  │        │  │
    "\xB3  \xB3   \xB3  \xB3     \xB3  \xB3    \xDA\xD9 \xDA\xC4\xD9             \xB3  \xB3        \xB3  \xB3 "
    "       \xB3  \xB3 \xB3  \xB3   \xB3  \xB3     \xB3  \xDA\xD9   \xB3  \xB3   \xB3  \xB3        \xB3  \xB3 "
    // │  └───┘  │    ┌┘  └┐   │  └──────┐ ┌──────┘  │        │  │ ┌──────┘  │ │  └───┘  │     │  │    │  └───┘  │ ┌──────┘  │
    "\xB3  \xC0\xC4\xC4\xC4\xD9  \xB3    \xDA\xD9  \xC0\xBF   \xB3  \xC0\xC4\xC4\xC4\xC4\xC4\xC4\xBF \xDA\xC4\xC4\xC4\xC4\xC4\xC4\xD9  \xB3        \xB3  \xB3 "
    "\xDA\xC4\xC4\xC4\xC4\xC4\xC4\xD9  \xB3 \xB3  \xC0\xC4\xC4\xC4\xD9  \xB3     \xB3  \xB3    \xB3  \xC0\xC4\xC4\xC4\xD9  \xB3 \xDA\xC4\xC4\xC4\xC4\xC4\xC4\xD9  \xB3 "
    // └─────────┘    └────┘   └─────────┘ └─────────┘        └──┘ └─────────┘ └─────────┘     └──┘    └─────────┘ └─────────┘
    "\xC0\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xD9    \xC0\xC4\xC4\xC4\xC4\xD9   \xC0\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xD9 \xC0\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xD9        \xC0\xC4\xC4\xD9 "
    "\xC0\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xD9 \xC0\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xD9     \xC0\xC4\xC4\xD9    \xC0\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xD9 \xC0\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xD9 ";

// Columns 0-11 the blank glyph, columns 12-23 the minus glyph (a hollow bar in rows 4
// and 5, columns 3-10).
const char dash[193] =
    "                        "
    "                        "
    "                        "
    "               \xDA\xC4\xC4\xC4\xC4\xC4\xC4\xBF "
    "               \xC0\xC4\xC4\xC4\xC4\xC4\xC4\xD9 "
    "                        "
    "                        "
    "                        ";
// clang-format on

namespace {

constexpr int glyphrows = 8;
constexpr int glyphwidth = 12;
constexpr int toprow = 9;
constexpr int signcolumn = 15;
constexpr int digitcolumn = 27;
constexpr int digitstep = 13;
constexpr int lastloco = NLOCOS - 1;

// The picker's own pass over the inputs. The reading costs a millisecond here, as the
// game port's one-shots did on the PC; it also gives the processor back and shows the
// screen while the picker waits for the lever or the button.
struct Reader {
  int i;
  int& k;

  void read() {
    delay(1);
    k = dccreadthrottles(throttles);
  }
  bool pressed() const { return k & (1 << i); }
  // The reading scaled by the calibration as the throttle step does it, less offset.
  int scaled(int factor, int offset) const {
    return int16_t(scaledreading(throttles[i], throttle[i].max, throttle[i].min, factor) - offset);
  }
};

int sign(int v) { return (v > 0) - (v < 0); }

// 140 / (|delta| + 1 + E), with E = delta * delta - 100 beyond 10. Worked out in 32 bits,
// where the square always fits, so even a reading far outside the calibrated range
// keeps the wait between 0 and 140 ms.
unsigned readingwait(int delta) {
  const long d = std::labs(delta);
  const long e = d > 10 ? d * d - 100 : 0;
  return unsigned(140 / (d + 1 + e));
}

void drawglyph(const char* sheet, int width, int index, int column) {
  for (int j = 0; j < glyphrows; ++j) {
    gotoxy(column, toprow + j);
    cprintf("%.*s", glyphwidth, sheet + j * width + index * glyphwidth);
  }
}

void drawnumber(int loco) {
  char nummer[4];
  std::snprintf(nummer, sizeof nummer, "%03u",
                static_cast<unsigned>(loco) % 1000);  // loco is 0-127
  for (int d = 0; d < 3; ++d) drawglyph(numbers, 120, nummer[d] - '0', digitcolumn + digitstep * d);
}

// One count by the sign of delta, kept to 0-127, then past the active locomotives in
// the direction of travel: upward when delta is 0, downward from 127. 0 is never
// skipped, so the search always ends. A skip sets delta, so that the number is drawn.
int step(int loco, int& delta) {
  loco += sign(delta);
  if (loco < 0) loco = 0;
  if (loco > lastloco) loco = lastloco;
  while (loco != 0 && locos[loco].active) {
    if (delta == 0) delta = 1;
    if (loco == lastloco) delta = -1;
    loco += sign(delta);
  }
  return loco;
}

// Cycles of ten readings until a press that is still held after half a second; a press
// released by then toggles the sign. Returns the number confirmed.
int choose(Reader& in, int& reverse) {
  int loco = 1;
  for (;;) {
    int delta = 0;
    for (int l = 0; l < 10; ++l) {
      in.read();
      delta = in.scaled(31, 16);
      if (in.pressed()) break;
      delay(readingwait(delta));
    }
    if (in.pressed()) {
      delay(500);
      in.read();
      delta = in.scaled(15, 8);
      if (in.pressed()) return loco;
      reverse ^= 1;
    }
    loco = step(loco, delta);
    if (delta != 0) drawnumber(loco);
    drawglyph(dash, 24, reverse, signcolumn);
  }
}

// The picked locomotive goes on throttle i as the locomotive dialog ties one; picking 0
// takes every locomotive of the throttle out of control.
void tiepicked(int i, int loco, int reverse) {
  if (loco != 0) {
    locos[loco].inv = reverse;
    tie(loco, i);
    return;
  }
  for (trinfo& l : locos)
    if (l.throttle == i) l.active = 0;
}

}  // namespace

void picker(int i, int& k) {
  Reader in{i, k};
  uint8_t savescr[4000];
  _setcursortype(_NOCURSOR);
  const int x = wherex(), y = wherey();
  gettext(1, 1, 80, 25, savescr);
  window(1, 1, 80, 25);
  textattr(15);
  clrscr();
  while (in.pressed()) in.read();
  delay(200);
  int reverse = 0;
  const int loco = choose(in, reverse);
  clrscr();
  gotoxy(25, 12);
  cprintf("Set throttle to zero position");
  do in.read();
  while (in.scaled(30, 0) > 0 || in.pressed());
  consolewindow();
  gotoxy(x, y);
  _setcursortype(_NORMALCURSOR);
  mtextbackground(0);
  mtextcolor(7);
  puttext(1, 1, 80, 25, savescr);
  throttle[i].lastkeytime = 0;
  tiepicked(i, loco, reverse);
}
