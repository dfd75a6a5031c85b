#pragma once
// The loco picker of a type C hand throttle: the lever jogs a big three-digit
// locomotive number, a short press toggles the minus sign, a long press confirms.

// Glyph sheets in code page 437 box characters, 8 rows each. Digit d, row j: the 12
// characters at j * 120 + d * 12. Sign glyph (0 none, 1 minus), row j: the 12
// characters at j * 24 + sign * 12.
extern const char numbers[961];
extern const char dash[193];

// Runs the picker for hand throttle i (0-7) until a number is confirmed and the lever
// is back at zero, then ties the chosen locomotive to the throttle (000 releases all
// of its locomotives). It reads the throttles itself; k is the caller's button mask,
// left as the last reading gave it.
void picker(int i, int& k);
