#include "state/records.h"

// A locomotive starts inactive at 28 steps, stopped, tied to hand throttle 1.
trinfo::trinfo()
    : spmode(2), speed(0), active(0), dir(0), inv(0), flags{0, 0, 0, 0, 0}, throttle(0) {}

// A throttle starts uncalibrated, type A, stopped, in reverse, at 28 steps.
thinfo::thinfo()
    : max(0),
      min(0),
      active(0),
      speed(0),
      lspeed(0),
      keyflag(0),
      lastkey(0),
      type(TYPE_A),
      dir(0),
      lastkeytime(0),
      nkeys(0),
      spmode(2),
      flags{0, 0, 0, 0, 0} {}
