#include "operate/locoupdate.h"

#include "driver/dcc.h"
#include "operate/consoletrace.h"
#include "state/tables.h"

bool follows(const trinfo& l) {
  return l.active && l.throttle >= 0 && l.throttle < NTHROTTLES && throttle[l.throttle].active;
}

namespace {

trinfo lastvalue[NLOCOS];  // what the track was last sent of each locomotive

// A locomotive handed back to a throttle that is set to run: it stands until that
// throttle's speed changes, rather than run off at a speed nobody gave it.
struct Still {
  int throttle = -1;  // -1: none
  int speed = 0;
};
Still still[NLOCOS];

int followedspeed(int i, const trinfo& l, const thinfo& t) {
  Still& s = still[i];
  if (s.throttle != l.throttle || s.speed != t.speed) s.throttle = -1;
  return s.throttle < 0 ? t.speed : 0;
}

void followthrottle(int i, trinfo& l) {
  if (follows(l)) {
    const thinfo& t = throttle[l.throttle];
    const int speed = followedspeed(i, l, t);
    l.speed = static_cast<int16_t>(c.emergency ? 2 : speed);
    l.dir = t.dir ^ l.inv;
    for (int j = 0; j < 5; ++j) l.flags[j] = t.flags[j];
  } else if (c.emergency) {
    l.speed = 2;
  }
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

void update(int i, trinfo& l, trinfo& last) {
  followthrottle(i, l);
  if (l == last) return;
  if (l.active != last.active) sendactivity(i, l);
  if (l.speed != last.speed || l.flags[4] != last.flags[4]) {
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

void standstill(int i) {
  if (i < 0 || i >= NLOCOS || !follows(locos[i])) return;
  still[i] = {locos[i].throttle, throttle[locos[i].throttle].speed};
}

bool standsstill(int i) {
  return i >= 0 && i < NLOCOS && still[i].throttle >= 0 && still[i].throttle == locos[i].throttle;
}

void updateloco(int i) {
  if (i >= 0 && i < NLOCOS) update(i, locos[i], lastvalue[i]);
}

// The station runs it so already: nothing goes back. A hand throttle in use holds its
// knob's speed, which the next pass sends again.
void followstation(int i, int code, bool forward, int functions) {
  if (i <= 0 || i >= NLOCOS || !locos[i].active) return;
  trinfo& l = locos[i];
  l.speed = static_cast<int16_t>(l.spmode == 1 ? code & 0x1E : code);
  l.dir = forward ? -1 : 0;
  for (int j = 0; j < 5; ++j) l.flags[j] = static_cast<int8_t>((functions >> j) & 1);
  if (follows(l) && throttle[l.throttle].type == TYPE_KEYBOARD) {
    thinfo& t = throttle[l.throttle];
    t.speed = l.speed;
    t.dir = l.dir ^ l.inv;
    for (int j = 0; j < 5; ++j) t.flags[j] = l.flags[j];
  }
  lastvalue[i] = l;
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
