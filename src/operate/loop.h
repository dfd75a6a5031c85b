#pragma once
// The operate loop: start-up, one pass at a time, and quit.
#include <cstdint>
#include <string>

// The key of the current pass: -1 none, 0 the first code of an extended key, else the
// character; the loop itself sets "c" (idle clear) and space (driver emergency).
extern int ch;
// Seconds of the last key taken or console clear.
extern int32_t lastc;

// Start-up, with the program's own path naming the setup and context files.
void startup(const std::string& programpath);
// One pass; false once the operator has confirmed quit.
bool pass();
// Releases the locomotives, switches the track off, saves the setup file and puts the
// screen back. Also the way out after a stop request.
void quit();
