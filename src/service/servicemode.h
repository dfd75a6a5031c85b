#pragma once
// Service mode: decoder programming on the programming track. Runs its own loop and
// returns when the operator presses "x".
#include <cstdint>

constexpr int16_t READIDLE = 1024;  // cvpos when the automatic read has nothing to do

// The state of one visit to service mode.
struct Visit {
  int16_t cvpos = READIDLE;  // next CV number that the automatic read looks at
  int16_t cvlpos = 0;        // table place of the next CV read
  int16_t nextch = -1;       // a command key queued for the next pass
  int16_t deccnt = 0;        // decoder types loaded on entry
  int16_t page = 0;          // the CV table's page shown
  int16_t typepage = 0;      // the type list's page shown
};
extern Visit visit;

void servicemode();
