#pragma once
// The operate screen: title bar, menu, console, panel header and the throttle panel.

void setupscreen();
void dispinfo();
void clrcyan();
// The start-up banner in the console window, in brown, then back to light grey.
void banner();
