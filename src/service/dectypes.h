#pragma once
// Decoder types: the tables loaded from the type files (*.DEC) on entry into service
// mode, the CV bitmaps, and the CV value table.
#include <cstdint>

// The type list shows ten types a page, each selected by its digit; the selected slot
// is kept in the setup file, where 10 has always meant an opened CV value file, so the
// types past the first ten take the slots after it.
constexpr int MAXTYPES = 100;
constexpr int FILESLOT = 10;
constexpr int NSLOTS = MAXTYPES + 1;  // slots 0-9 and 11-100 type files, 10 a CV value file
constexpr int NAMESIZE = 30;          // 29 characters and the zero
constexpr int NCVS = 1024;            // CV numbers 0-1023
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

// The slot of the type loaded n-th (from 0), and the type in a slot (-1 for the file's).
constexpr int typeslot(int n) { return n < FILESLOT ? n : n + 1; }
constexpr int slottype(int slot) {
  return slot < FILESLOT ? slot : slot == FILESLOT ? -1 : slot - 1;
}

// Bitmap operations; numbers outside the tables are ignored (get gives 0).
void setflag(int dec, int cv);
int getflag(int dec, int cv);
void setchange(int cv);
int getchange(int cv);
void setknown(int cv, bool known);
int getknown(int cv);
void clearbits(uint32_t (&bits)[CVWORDS]);

// Clears cvvals, the slot bitmaps and the known marks, then loads at most MAXTYPES type
// files of the current directory in name order; returns how many were loaded.
int loaddecoders();

// Reads the file of slot n again: name, mode and every description. False when the
// file cannot be opened; the slot keeps what it had.
bool rereadtype(int n);
