#include "operate/locoupdate.h"

#include "driver/dcc.h"
#include "operate/consoletrace.h"
#include "state/tables.h"

bool follows(const trinfo& l) {
  return l.active && l.throttle >= 0 && l.throttle < NTHROTTLES && throttle[l.throttle].active;
}

namespace {

trinfo lastvalue[NLOCOS];  // what the track was last sent of each locomotive

// The parts of a locomotive that it may keep of its own: its speed, its direction and
// each of F1-F4, FL.
constexpr unsigned SPEED = 1, DIR = 2, ALL = 0x7F;
constexpr unsigned function(int j) { return 4u << j; }

// What a locomotive keeps of its own rather than take from its throttle: the standstill
// of one handed back to a throttle set to run, or what another throttle of the station
// made of it. Each part is kept until the same part of that throttle changes; from then
// on the locomotive follows the throttle there again.
struct Still {
  int throttle = -1;  // -1: keeps nothing
  unsigned parts = 0;
  thinfo was;          // the throttle when the locomotive began to keep them
  trinfo kept;         // what it keeps
  bool shown = false;  // another throttle's change, shown on its throttle's row
};
Still still[NLOCOS];

void keep(int i, unsigned parts, const trinfo& kept, bool shown) {
  const int t = locos[i].throttle;
  still[i] = {t, parts, throttle[t], kept, shown};
}

// The parts locomotive l (i) still keeps while driven by throttle t.
unsigned keptparts(int i, const trinfo& l, const thinfo& t) {
  const Still& s = still[i];
  if (s.throttle != l.throttle) return 0;
  unsigned parts = s.parts;
  if (t.speed != s.was.speed) parts &= ~SPEED;
  if (t.dir != s.was.dir) parts &= ~DIR;
  for (int j = 0; j < 5; ++j)
    if (t.flags[j] != s.was.flags[j]) parts &= ~function(j);
  return parts;
}

// An emergency ends a speed kept of its own: afterwards the locomotive stands until its
// throttle moves, rather than run off at what another throttle had given it.
const Still& stillkept(int i, const trinfo& l, const thinfo& t) {
  Still& s = still[i];
  s.parts = keptparts(i, l, t);
  if (!s.parts) s.throttle = -1;
  if (c.emergency) s.kept.speed = 0;
  return s;
}

void followthrottle(int i, trinfo& l) {
  if (follows(l)) {
    const thinfo& t = throttle[l.throttle];
    const Still& s = stillkept(i, l, t);
    l.speed = s.parts & SPEED ? s.kept.speed : t.speed;
    l.dir = s.parts & DIR ? s.kept.dir : t.dir ^ l.inv;
    for (int j = 0; j < 5; ++j) l.flags[j] = s.parts & function(j) ? s.kept.flags[j] : t.flags[j];
  }
  if (c.emergency) l.speed = 2;
}

// The keyboard throttle takes what the station runs of locomotive i, so that its next
// key goes on from there; the other locomotives it drives keep what they run until
// that key.
void keyboardtakes(int i) {
  const trinfo& l = locos[i];
  thinfo& t = throttle[l.throttle];
  t.speed = l.speed;
  t.dir = l.dir ^ l.inv;
  for (int j = 0; j < 5; ++j) t.flags[j] = l.flags[j];
  still[i] = {};
  for (int j = 0; j < NLOCOS; ++j)
    if (j != i && follows(locos[j]) && locos[j].throttle == l.throttle)
      keep(j, ALL, locos[j], false);
}

// Function triggers of locomotive i that fire on its new speed.
void firetriggers(int i, trinfo& l, const trinfo& last) {
  for (int k = 0; k < numfx; ++k) {
    const fx& f = sfx[k];
    if (f.loco != i || f.spd != l.speed) continue;
    if (f.func < 0 || f.func > 4) continue;
    if (f.dir == 0 || (f.dir == 1 && l.speed > last.speed) || (f.dir == 2 && l.speed < last.speed))
      l.flags[f.func] = 2;
  }
}

void sendactivity(int i, const trinfo& l) {
  if (l.active) {
    consoletrace("Activate loco %d mode %d\r\n", i, l.spmode);
    dccactivate(l.spmode, i);
    dccsetdir(l.dir, i);
  } else {
    consoletrace("Deactivate loco %d\r\n", i);
    dccdeactivate(i);
  }
}

void sendfunction(int i, int j, int value) {
  if (value == 2) {
    consoletrace("Set function 0,%d,%d\r\n", j, i);
    dccsetfunction(0, j, i);
    consoletrace("Set function 1,%d,%d\r\n", j, i);
    dccsetfunction(1, j, i);
  } else {
    consoletrace("Set function %d,%d,%d\r\n", value, j, i);
    dccsetfunction(value, j, i);
  }
}

// The emergency code at the broadcast address is the station's stop of every train, its
// other throttles' too. It goes at every activation of that address, each emergency,
// though the last-sent copy kept the code across the release after HOME.
bool stopsall(int i, const trinfo& l, const trinfo& last) {
  return i == 0 && l.active && !last.active && l.speed == 2;
}

void update(int i, trinfo& l, trinfo& last) {
  followthrottle(i, l);
  if (l == last) return;
  if (l.active != last.active) sendactivity(i, l);
  if (l.speed != last.speed || l.flags[4] != last.flags[4] || stopsall(i, l, last)) {
    firetriggers(i, l, last);
    int r = dccsetspeed(speedcode(l.spmode, l.speed, l.flags[4]), i);
    consoletrace("Set speed loco %d to %d : %d\r\n", i, l.speed, r);
  }
  if (l.dir != last.dir) {
    int r = dccsetdir(l.dir, i);
    consoletrace("Set dir loco %d to %d : %d\r\n", i, static_cast<int>(l.dir), r);
  }
  for (int j = 0; j < 5; ++j)
    if (l.flags[j] != last.flags[j]) sendfunction(i, j, l.flags[j]);
  last = l;
}

}  // namespace

int speedcode(int spmode, int speed, int light) {
  if (spmode == 1) return (speed & 0x1E) + (light ? 1 : 0);
  return speed & 0xFF;
}

void updatelocos() {
  for (int i = 0; i < NLOCOS; ++i) update(i, locos[i], lastvalue[i]);
}

// The station runs it so already: nothing goes back. It keeps this until its throttle
// changes, as a hand throttle's knob would otherwise undo it at the next pass.
void followstation(int i, int code, bool forward, int functions) {
  if (i <= 0 || i >= NLOCOS || !locos[i].active) return;
  trinfo& l = locos[i];
  l.speed = static_cast<int16_t>(l.spmode == 1 ? code & 0x1E : code);
  l.dir = forward ? -1 : 0;
  for (int j = 0; j < 5; ++j) l.flags[j] = static_cast<int8_t>((functions >> j) & 1);
  if (l.throttle >= 0 && l.throttle < NTHROTTLES) {
    if (throttle[l.throttle].type == TYPE_KEYBOARD)
      keyboardtakes(i);
    else
      keep(i, ALL, l, true);
  }
  lastvalue[i] = l;
}

void standstill(int i) {
  if (i < 0 || i >= NLOCOS || !follows(locos[i])) return;
  trinfo stands = locos[i];
  stands.speed = 0;
  keep(i, SPEED, stands, false);
}

bool standsstill(int i) {
  return i >= 0 && i < NLOCOS && still[i].throttle >= 0 && still[i].throttle == locos[i].throttle &&
         still[i].parts & SPEED;
}

thinfo shownthrottle(int i) {
  thinfo t = throttle[i];
  for (int j = 0; j < NLOCOS; ++j) {
    const trinfo& l = locos[j];
    if (!l.active || l.throttle != i) continue;
    const unsigned parts = still[j].shown ? keptparts(j, l, t) : 0;
    const trinfo& kept = still[j].kept;
    if (parts & SPEED) t.speed = kept.speed;
    if (parts & DIR) t.dir = kept.dir ^ l.inv;
    for (int f = 0; f < 5; ++f)
      if (parts & function(f)) t.flags[f] = kept.flags[f];
    break;
  }
  return t;
}

void updateloco(int i) {
  if (i >= 0 && i < NLOCOS) update(i, locos[i], lastvalue[i]);
}

void activate() {
  for (int i = 0; i < NLOCOS; ++i) {
    const trinfo& l = locos[i];
    if (!l.active) continue;
    dccactivate(l.spmode, i);
    dccsetdir(l.dir, i);
    dccsetspeed(speedcode(l.spmode, l.speed, l.flags[4]), i);
    for (int j = 0; j < 5; ++j) dccsetfunction(l.flags[j], j, i);
  }
}

void deactivate() {
  for (int i = 0; i < NLOCOS; ++i)
    if (locos[i].active) dccdeactivate(i);
}
