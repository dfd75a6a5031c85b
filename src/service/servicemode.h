#pragma once
// Service mode: decoder programming on the programming track. Runs its own loop and
// returns when the operator presses "x".

void servicemode();
