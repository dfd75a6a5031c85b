#pragma once
// The command step: at the end of every pass, carries out a bus command code and acts
// on the key of the pass.

void commandstep();

// The space action: the emergency is raised; the next locomotive update sends the stop
// code to every address, the broadcast address activated, and the next pass holds.
void emergency();

// Clears the console and shows the banner; restarts the idle clear.
void clearconsole();

// Carries out one bus command code as a switch command on the track, with its console
// message; 0 is no code and does nothing.
void buscommand(int le);

// The keyboard throttle's speed code one step up (arrow up) and down (arrow down).
int speedup(int speed);
int speeddown(int speed);
