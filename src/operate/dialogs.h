#pragma once
// The locomotive and throttle dialogs of the command step. Both run in the console
// window and hold the operate loop until they end; the loco update engine carries
// their changes to the track at the next pass.

// "l": assign, release, activate a locomotive or change its speed mode.
void locodialog();
// "t": assign or release a locomotive by throttle, calibrate a hand throttle, set its type.
void throttledialog();
