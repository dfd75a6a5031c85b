#include "state/tables.h"

// Built in this order at start: locos by index, then throttle by index.
trinfo locos[NLOCOS];
thinfo throttle[NTHROTTLES];
int16_t throttles[NINPUTS] = {};
config c;
fx sfx[NFX];
int16_t numfx = 0;
int16_t functhrottle = -1;
int16_t funcpos = 0;
int32_t functime = 0;
std::FILE* route = nullptr;
