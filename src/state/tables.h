#pragma once
// The global tables of operate mode; they live for the whole run.
#include <cstdint>
#include <cstdio>

#include "state/records.h"

constexpr int NLOCOS = 128;
constexpr int NTHROTTLES = 9;  // eight hand throttles and the keyboard throttle
constexpr int NINPUTS = 8;
constexpr int NFX = 50;
constexpr int KEYBOARD = 8;  // index of the keyboard throttle

extern trinfo locos[NLOCOS];
extern thinfo throttle[NTHROTTLES];
extern int16_t throttles[NINPUTS];
extern config c;
extern fx sfx[NFX];
extern int16_t numfx;
extern int16_t functhrottle;
extern int16_t funcpos;
extern int32_t functime;
extern std::FILE* route;
