#pragma once
// The loco update engine: the only place that sends the locomotive table to the track.
#include "state/records.h"

// Once per pass: follow the throttles, then send what changed since the last pass.
void updatelocos();
// Another throttle of the station (its own WiThrottle server, a web throttle, a second
// client) set locomotive i to speed code code, direction forward and F1-F4, FL (bits
// 0-4): nothing goes back, the table and the panel show what the station runs, and the
// locomotive keeps each of these until the same of its console throttle changes.
void followstation(int i, int code, bool forward, int functions);
// The same for locomotive i alone, at once: what a remote controller changed on its
// locomotives reaches the track inside any wait of the console.
void updateloco(int i);
// Locomotive i, just handed back to the throttle it follows, stands until that
// throttle's speed next changes.
void standstill(int i);
// Locomotive i keeps a speed of its own (standing so, or what the station runs),
// waiting for its throttle to move.
bool standsstill(int i);
// Throttle i as its panel row shows it: where another throttle of the station changed
// a part of its first locomotive that it keeps, that part as the locomotive runs it.
thinfo shownthrottle(int i);
// The locomotive is under control and follows a throttle in use.
bool follows(const trinfo& l);
// Sends every active locomotive again in full (after service mode).
void activate();
// Releases every active locomotive at the driver; the table keeps them active.
void deactivate();

// The speed code as the driver receives it: at 14 steps the step in bits 1-4 and the
// light in bit 0.
int speedcode(int spmode, int speed, int light);
