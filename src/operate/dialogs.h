#pragma once
// The locomotive and throttle dialogs of the command step. Both run in the console
// window and hold the operate loop until they end; the loco update engine carries
// their changes to the track at the next pass.

// "l": assign, release, activate a locomotive or change its speed mode.
void locodialog();
// "t": assign or release a locomotive by throttle, calibrate a hand throttle, set its type.
void throttledialog();

// Ties locomotive i (0-127) to throttle index k (0-8) and activates it; the throttle
// takes the locomotive's speed mode. The direction inversion stays as it is.
void tie(int i, int k);

// One answer key without echo. An extended key is taken whole and answers 0, so its
// second code never reaches the loop as a key.
int answerkey();
