#pragma once
// The console trace messages of operate mode: printed only while quiet mode is off.
#include "platform/conio.h"
#include "state/tables.h"

template <typename... Args>
void consoletrace(const char* format, Args... args) {
  if (!c.quiet) cprintf(format, args...);
}
