#pragma once
// The loco update engine: the only place that sends the locomotive table to the track.
#include "state/records.h"

// Once per pass: follow the throttles, then send what changed since the last pass.
void updatelocos();
// The same for locomotive i alone, at once: what a remote controller changed on its
// locomotives reaches the track inside any wait of the console.
void updateloco(int i);
// Another throttle of the station (its own WiThrottle server, a web throttle, a second
// client) set locomotive i to speed code code, direction forward and F1-F4, FL (bits
// 0-4): the table and the keyboard throttle that drives it show what the station runs,
// until a console throttle moves.
void followstation(int i, int code, bool forward, int functions);
// Locomotive i, just handed back to the throttle it follows, stands until that
// throttle's speed next changes.
void standstill(int i);
// Locomotive i stands so, waiting for its throttle to move.
bool standsstill(int i);
// The locomotive is under control and follows a throttle in use.
bool follows(const trinfo& l);
// Sends every active locomotive again in full (after service mode).
void activate();
// Releases every active locomotive at the driver; the table keeps them active.
void deactivate();

// The speed code as the driver receives it: at 14 steps the step in bits 1-4 and the
// light in bit 0.
int speedcode(int spmode, int speed, int light);
