#pragma once
// The operate screen: title bar, menu, console, panel header and the throttle panel.
#include "state/records.h"

void setupscreen();
void dispinfo();
void clrcyan();
// The speed step that the panel shows for a throttle's speed code.
int shownstep(const thinfo& t);
// The start-up banner in the console window, in brown, then back to light grey.
void banner();
