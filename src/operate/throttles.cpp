#include "operate/throttles.h"

#include <array>

#include "operate/consoletrace.h"
#include "operate/picker.h"
#include "operate/remote.h"
#include "platform/conio.h"
#include "platform/pace.h"
#include "state/tables.h"

namespace {

constexpr int UNPLUGGED = 256;
constexpr int32_t TICKSPERDAY = 0x1800B0;  // the BIOS count restarts after this many
constexpr int PRESSGAP = 9;                // ticks, about half a second
constexpr int LONGPRESS = 45;              // ticks, about 2.5 seconds

int16_t range(int max, int min) {
  const int16_t r = static_cast<int16_t>(max - min);
  return r ? r : 1;
}

// A tick count to keep as a press time; 0 stands for "no press", so a press at the
// very tick of midnight is kept as tick 1.
int32_t presstime(int32_t now) { return now ? now : 1; }

bool pressexpired(const thinfo& t, int32_t now, int ticks) {
  return t.lastkeytime != 0 && tickselapsed(now, t.lastkeytime) > ticks;
}

// Function nkeys of the current press sequence; before any counted press there is none.
void togglefunction(thinfo& t) {
  if (t.nkeys >= 1 && t.nkeys <= 5) t.flags[t.nkeys - 1] = !t.flags[t.nkeys - 1];
}

// F1-F3 of the type B throttle from its switch value: weights 16, 8 and 4.
void decodeswitches(thinfo& b, int value) {
  int s = 16;
  for (int fl = 0; fl < 3; ++fl, s /= 2) {
    b.flags[fl] = value >= s;
    if (value >= s) value -= s;
  }
}

// A new speed counts at the second reading that shows it.
void filter(int i, thinfo& t, int spd) {
  if (t.speed == spd) return;
  if (t.lspeed == spd) {
    t.speed = static_cast<int16_t>(spd);
    consoletrace("Set speed %d from throttle %d\r\n", spd, i + 1);
  } else {
    t.lspeed = static_cast<int16_t>(spd);
    consoletrace("(Set lspeed %d from throttle %d)\r\n", spd, i + 1);
  }
}

// The long press of a type C throttle at standstill: the press reversed the direction,
// so that is undone first; then the loco picker for throttle i, which reads the inputs
// anew and leaves the button mask k as its last reading gave it.
void longpress(int i, int& k) {
  throttle[i].dir = !throttle[i].dir;
  picker(i, k);
}

// While moving, quick presses count the function that the time-out toggles.
void movingedge(thinfo& t, int btn, int32_t now) {
  if (t.lastkeytime == 0 || tickselapsed(now, t.lastkeytime) > PRESSGAP) {
    t.lastkeytime = presstime(now);
    if (btn) {
      t.nkeys = 1;
    } else {
      togglefunction(t);
      t.lastkeytime = 0;
    }
  } else if (btn) {
    t.lastkeytime = presstime(now);
    t.nkeys = static_cast<int16_t>(t.nkeys % 5 + 1);
  }
}

// At standstill a press reverses at once.
void standingedge(thinfo& t, int btn, int32_t now) {
  if (btn) {
    t.dir = !t.dir;
    t.lastkeytime = presstime(now);
  } else {
    t.lastkeytime = 0;
  }
}

// The tick count is read only where a press is timed: a pass that reads it is
// followed by one at the next tick, which an idle throttle does not need.
void typec(int i, int btn, int& k) {
  thinfo& t = throttle[i];
  if (btn != t.lastkey) {
    t.lastkey = static_cast<int16_t>(btn);
    if (t.speed != 0)
      movingedge(t, btn, biostime());
    else
      standingedge(t, btn, biostime());
  } else if (btn && t.lastkeytime != 0 && pressexpired(t, biostime(), LONGPRESS)) {
    longpress(i, k);
  }
}

void button(int i, int& k) {
  thinfo& t = throttle[i];
  const int btn = (k >> i) & 1;
  if (t.type == TYPE_C)
    typec(i, btn, k);
  else if (t.type == TYPE_A || t.speed == 0)
    t.dir = btn;
}

// A counted press sequence ends half a second after its last press.
void functiontimeout(thinfo& t) {
  if (t.speed != 0 && t.lastkeytime != 0 && pressexpired(t, biostime(), PRESSGAP)) {
    t.lastkeytime = 0;
    togglefunction(t);
  }
}

void input(int i, int& k) {
  thinfo& t = throttle[i];
  const int r = throttles[i];
  t.active = r != UNPLUGGED;
  if (t.active) {
    const int spd = leverspeed(r, t.max, t.min);
    if (switchinput(i)) decodeswitches(throttle[i - 1], switchvalue(r, t.max, t.min));
    filter(i, t, clampspeed(spd));
    button(i, k);
    if (switchinput(i)) throttle[i - 1].flags[4] = t.dir ? 1 : 0;
  }
  functiontimeout(t);
}

}  // namespace

bool switchinput(int i) { return i > 0 && throttle[i - 1].type == TYPE_B; }

int tickselapsed(int32_t now, int32_t then) {
  const int64_t d = (int64_t{now} - then) % TICKSPERDAY;
  return static_cast<int>(d < 0 ? d + TICKSPERDAY : d);
}

int scaledreading(int r, int max, int min, int factor) {
  const int16_t p = static_cast<int16_t>(static_cast<int16_t>(r - min) * factor);
  return p / range(max, min);
}

int leverspeed(int r, int max, int min) { return scaledreading(r, max, min, 29) + 3; }

int clampspeed(int speed) {
  if (speed > 31) speed = 31;
  return speed < 4 ? 0 : speed;
}

int switchvalue(int r, int max, int min) {
  const int16_t a =
      static_cast<int16_t>(static_cast<int16_t>(r - min) + static_cast<int16_t>(max - min) / 64);
  const int16_t p = static_cast<int16_t>(a * 32);
  return p / range(max, min);
}

// A hand throttle that a remote controller holds is driven by it alone: a lever that
// comes alive there (plugged in, a flaky connector) does not take it over. A step that
// changed a record has work left for the very next passes (the filter's second
// reading, the locomotive update that sends what was accepted), which it asks for; a
// lever that stands costs no passes.
void throttlestep(int& k) {
  const std::array<thinfo, NTHROTTLES> before = std::to_array(throttle);
  for (int i = 0; i < NINPUTS; ++i)
    if (!remotes() || !remotes()->holds(i)) input(i, k);
  if (before != std::to_array(throttle)) platform::again();
}
