#pragma once
// The CV programming primitives: write, verify and read one CV by the current
// programming mode, and the four reading methods below them.

// Names of the six programming modes, indexed by c.oldwritemode.
constexpr int NMODES = 6;
extern const char* const wm[NMODES];
enum { MODE_DIR = 0, MODE_REG, MODE_PAG, MODE_OLD, MODE_RPG, MODE_ROC };

// The mode in force: c.oldwritemode, or "pag" for a value outside 0..5.
int progmode();

// CV is the decoder's own number (from 1); the mode decides what the driver gets.
void dccwrite(int CV, char val);
int dccverify(int CV, char val);  // the driver's answer: -1 error, 0 no, else yes
int dccscan(int CV);              // 0..255, or -1 when no value was found

// Whether a verify answer acknowledges the value: a failure of the programming track
// (-1) is no acknowledgement, whatever its bits.
bool acknowledged(int answer);

// The driver scans (CV as the driver counts it), each with its own last result.
int dccscanDCV(int CV);
int dccscanPCV(int CV);
int dccscanPRCV(int CV);
// Register verifies of every value in turn; -1 at once when a key is waiting.
int dccscanCV(int CV);
