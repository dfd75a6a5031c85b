#include "service/servicemode.h"

// Service mode returns at once until its screen and commands are built.
void servicemode() {}
