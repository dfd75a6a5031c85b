#pragma once
// Decoder types: the tables loaded from the type files (*.DEC) on entry into service
// mode, the CV bitmaps, and the CV value table.
#include <cstdint>

constexpr int NSLOTS = 11;  // slots 0-9 type files, slot 10 an opened CV value file
constexpr int MAXTYPES = 10;
constexpr int FILESLOT = 10;
constexpr int NAMESIZE = 30;  // 29 characters and the zero
constexpr int NCVS = 1024;    // CV numbers 0-1023
constexpr int CVWORDS = NCVS / 32;

extern char decoders[NSLOTS][NAMESIZE];
extern char decoderfiles[NSLOTS][NAMESIZE];
extern int16_t oldwritemodes[NSLOTS];
extern int16_t cvcount[NSLOTS];
extern uint32_t CVs[NSLOTS][CVWORDS];
extern uint32_t CVcs[CVWORDS];  // changed in the editor
extern uint32_t CVks[CVWORDS];  // value known: read, opened or typed this visit
extern char comments[NCVS][NAMESIZE];
extern int16_t cvvals[NCVS];

bool validcv(long cv);

// Bitmap operations; numbers outside the tables are ignored (get gives 0).
void setflag(int dec, int cv);
int getflag(int dec, int cv);
void setchange(int cv);
int getchange(int cv);
void setknown(int cv, bool known);
int getknown(int cv);
void clearbits(uint32_t (&bits)[CVWORDS]);

// Clears cvvals, the slot bitmaps and the known marks, then loads at most ten type
// files of the current directory in name order; returns how many were loaded.
int loaddecoders();

// Reads slot n's file again: name, mode and every description. False when the file
// cannot be opened; the slot keeps what it had.
bool rereadtype(int n);
