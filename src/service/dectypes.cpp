#include "service/dectypes.h"

#include <cstring>
#include <string>

#include "platform/files.h"
#include "platform/platform.h"
#include "service/primitives.h"
#include "service/textfile.h"
#include "state/tables.h"

char decoders[NSLOTS][NAMESIZE];
char decoderfiles[NSLOTS][NAMESIZE];
int16_t oldwritemodes[NSLOTS];
int16_t cvcount[NSLOTS];
uint32_t CVs[NSLOTS][CVWORDS];
uint32_t CVcs[CVWORDS];
uint32_t CVks[CVWORDS];
char comments[NCVS][NAMESIZE];
int16_t cvvals[NCVS];

namespace {

bool validslot(int dec) { return dec >= 0 && dec < NSLOTS; }
uint32_t bit(int cv) { return uint32_t{1} << (cv % 32); }

void setbit(uint32_t (&bits)[CVWORDS], int cv, bool on) {
  if (!validcv(cv)) return;
  if (on)
    bits[cv / 32] |= bit(cv);
  else
    bits[cv / 32] &= ~bit(cv);
}

int getbit(const uint32_t (&bits)[CVWORDS], int cv) {
  return validcv(cv) && (bits[cv / 32] & bit(cv)) ? 1 : 0;
}

// The mode named after the '*' of a mode line, or -1.
int16_t modenamed(const char* name) {
  for (int16_t i = 0; i < NMODES; ++i)
    if (std::strcmp(name, wm[i]) == 0) return i;
  return -1;
}

// The name line, after a mode line when the first line is one.
void readheader(std::FILE* f, int n) {
  std::string line;
  decoders[n][0] = '\0';
  oldwritemodes[n] = -1;
  if (!readline(f, line)) return;
  copycut(decoders[n], NAMESIZE, line);
  if (decoders[n][0] != '*') return;
  oldwritemodes[n] = modenamed(decoders[n] + 1);
  decoders[n][0] = '\0';
  if (readline(f, line)) copycut(decoders[n], NAMESIZE, line);
}

// A CV line: the number, blanks, the description. False for a line without a
// number in 0..1023, which is skipped.
bool cvline(const std::string& line, int& cv, const char*& description) {
  const char* p = line.c_str();
  long number;
  if (!leadingint(p, number) || !validcv(number)) return false;
  cv = static_cast<int>(number);
  description = skipblanks(p);
  return true;
}

// The CV lines of a type file: with lists set, the slot's bits and count; with
// texts set, the descriptions.
void readcvlines(std::FILE* f, int n, bool lists, bool texts) {
  std::string line;
  while (readline(f, line)) {
    int cv;
    const char* description;
    if (!cvline(line, cv, description)) continue;
    if (lists) {
      setflag(n, cv);
      ++cvcount[n];
    }
    if (texts) copycut(comments[cv], NAMESIZE, description);
  }
}

bool loadtype(const std::string& file, int n) {
  std::FILE* f = platform::openordinary(file);
  if (!f) return false;
  readheader(f, n);
  cvcount[n] = 0;
  readcvlines(f, n, true, c.curdec == n);
  std::fclose(f);
  copycut(decoderfiles[n], NAMESIZE, file);
  return true;
}

}  // namespace

bool validcv(long cv) { return cv >= 0 && cv < NCVS; }

void setflag(int dec, int cv) {
  if (validslot(dec)) setbit(CVs[dec], cv, true);
}

int getflag(int dec, int cv) { return validslot(dec) ? getbit(CVs[dec], cv) : 0; }
void setchange(int cv) { setbit(CVcs, cv, true); }
int getchange(int cv) { return getbit(CVcs, cv); }
void setknown(int cv, bool known) { setbit(CVks, cv, known); }
int getknown(int cv) { return getbit(CVks, cv); }
void clearbits(uint32_t (&bits)[CVWORDS]) { std::memset(bits, 0, sizeof bits); }

// A file whose name does not fit the table could not be opened again: it is passed over.
int loaddecoders() {
  std::memset(cvvals, 0, sizeof cvvals);
  std::memset(CVs, 0, sizeof CVs);
  clearbits(CVks);
  int deccnt = 0;
  for (const std::string& file : platform::findfiles(".DEC")) {
    if (deccnt == MAXTYPES) break;
    if (file.size() < NAMESIZE && loadtype(file, typeslot(deccnt))) ++deccnt;
  }
  return deccnt;
}

bool rereadtype(int n) {
  std::FILE* f = platform::openordinary(decoderfiles[n]);
  if (!f) return false;
  readheader(f, n);
  readcvlines(f, n, false, true);
  std::fclose(f);
  return true;
}
