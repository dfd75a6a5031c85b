#pragma once
#include <cstdint>

// The throttle step: once per pass, right after the eight inputs were read, turns each
// hand throttle's reading and button into the state of its throttle record.

// Inputs 0-7 in order, with the button mask k of the same reading (the loco picker of
// a long press reads the throttles again and leaves its mask in k).
void throttlestep(int& k);

// (r - min) * factor / R with R = max - min, or 1 when that is 0: 16-bit arithmetic,
// division truncating toward zero. The lever's speed code and the picker's offsets.
int scaledreading(int r, int max, int min, int factor);
// The lever reading r scaled by the calibration into a speed code, before the clamp.
int leverspeed(int r, int max, int min);
// A lever gives 0 or 4-31.
int clampspeed(int speed);
// The switch value 0-32 of a type B throttle's switch input, to the nearest 32nd.
int switchvalue(int r, int max, int min);

// Input i serves the switches of a type B throttle on the input before it (so throttle
// i is unavailable as a throttle of its own).
bool switchinput(int i);

// BIOS ticks from `then` to `now`, across the midnight restart of the count.
int tickselapsed(int32_t now, int32_t then);
