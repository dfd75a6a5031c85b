#pragma once
// Numbers from an entry line, read as "%d" reads them (leading blanks, an optional
// sign, decimal digits), without its undefined behaviour on overflow.

// Reads one number at p and moves p past it; a value beyond int is clamped to the int
// range. False, with p unmoved, when no number stands there.
bool scanint(const char*& p, int& v);
