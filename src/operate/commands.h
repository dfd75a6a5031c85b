#pragma once
// The command step: at the end of every pass, acts on the key of the pass.

void commandstep();

// Clears the console and shows the banner; restarts the idle clear.
void clearconsole();
