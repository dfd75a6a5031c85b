#include "service/cvfiles.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "operate/console.h"
#include "operate/screen.h"
#include "platform/conio.h"
#include "platform/files.h"
#include "service/dectypes.h"
#include "service/layout.h"
#include "service/primitives.h"
#include "service/servicemode.h"
#include "service/textfile.h"
#include "state/tables.h"

namespace {

char r[100];  // the file name as typed

void cantopen() { cprintf("Error - can't open file\r\n"); }

// A CV line: number (0..1023), value, then after blanks the description; any other
// line is skipped. The value is a 16-bit number, -1 for one that nobody read; one
// outside 0..255 is kept as it stands, so that Load writes its low 8 bits and Compare
// finds that no decoder holds it.
bool cvvalueline(const std::string& line, int& cv, int& value, const char*& description) {
  const char* p = line.c_str();
  long number, v;
  if (!leadingint(p, number) || !leadingint(p, v) || !validcv(number)) return false;
  cv = static_cast<int>(number);
  value = static_cast<int16_t>(v);
  description = skipblanks(p);
  return true;
}

// Opens a typed file for reading and passes over its name line; nullptr (with the
// message) when it cannot be opened.
std::FILE* openvalues(std::string& name) {
  mygets(r);
  std::FILE* f = platform::openordinary(r);
  if (!f) {
    cantopen();
    return nullptr;
  }
  readline(f, name);
  return f;
}

void notwritten(int skipped) {
  if (skipped) cprintf("%d %s not written\r\n", skipped, skipped == 1 ? "CV" : "CVs");
}

// A value that nobody read is never written: only known values go to the decoder.
void savetoloco() {
  const int dec = selecteddec();
  int skipped = 0;
  for (int cv = 0; cv < NCVS; ++cv) {
    if (!getflag(dec, cv)) continue;
    if (getknown(cv))
      dccwrite(cv, static_cast<char>(cvvals[cv]));
    else
      ++skipped;
  }
  notwritten(skipped);
  cprintf("The changes are now saved to the loco.\r\n");
  clearbits(CVcs);
}

// The file's lines; a CV whose value is not known is written as -1.
bool writevalues(std::FILE* f) {
  const int dec = selecteddec();
  std::fprintf(f, "%s\r\n", dec < 0 ? "" : decoders[dec]);
  for (int cv = 0; cv < NCVS; ++cv)
    if (getflag(dec, cv))
      std::fprintf(f, "%d %d %s\r\n", cv, getknown(cv) ? cvvals[cv] : -1, comments[cv]);
  return !std::ferror(f);
}

void savetodisk() {
  cprintf("Enter a filename: ");
  mygets(r);
  std::string why;
  if (r[0] == '\0' || !platform::savefile(r, writevalues, why)) return cantopen();
  clearbits(CVcs);
  cprintf("The file is now saved to your disk.\r\n");
  visit.cvpos = READIDLE;
}

// The opened file's CVs at the table places from 0 on.
void showfiletable() {
  int place = 0;
  for (int cv = 0; cv < NCVS; ++cv)
    if (getflag(FILESLOT, cv)) writeentry(place++, cv);
}

}  // namespace

void savecvs() {
  int key;
  do {
    cprintf2("Save changes to &disk, &loco or &cancel?\r\n", 7, 4);
    key = getch();
    if (key == 0) getch();
  } while (key != 'd' && key != 'l' && key != 'c');
  if (key == 'l')
    savetoloco();
  else if (key == 'd')
    savetodisk();
  else
    cprintf("Cancelled\r\n");
}

void loadcvs() {
  cprintf("Enter a filename to be loaded to the locomotive:\r\n");
  std::string line;
  std::FILE* f = openvalues(line);
  if (!f) return;
  int skipped = 0;
  while (readline(f, line)) {
    int cv, value;
    const char* description;
    if (!cvvalueline(line, cv, value, description)) continue;
    if (value == -1)
      ++skipped;
    else
      dccwrite(cv, static_cast<char>(value));
  }
  std::fclose(f);
  notwritten(skipped);
  cprintf("The file is now loaded to the loco.\r\n");
}

void opencvs() {
  cprintf("Enter a filename: ");
  std::string line;
  std::FILE* f = openvalues(line);
  if (!f) return;
  clearbits(CVcs);
  cleartable();
  copycut(decoders[FILESLOT], NAMESIZE, line, "\r\n\t");
  cvcount[FILESLOT] = 0;
  std::memset(cvvals, 0, sizeof cvvals);
  clearbits(CVs[FILESLOT]);
  clearbits(CVks);
  while (readline(f, line)) {
    int cv, value;
    const char* description;
    if (!cvvalueline(line, cv, value, description)) continue;
    setflag(FILESLOT, cv);
    cvvals[cv] = static_cast<int16_t>(value);
    setknown(cv, value != -1);
    copycut(comments[cv], NAMESIZE, description);
    ++cvcount[FILESLOT];
  }
  std::fclose(f);
  c.curdec = FILESLOT;  // the table's columns follow the file's count
  showfiletable();
  visit.cvpos = READIDLE;
}

void comparecvs() {
  cprintf("Enter a filename: ");
  bool differ = false;
  std::string line;
  std::FILE* f = openvalues(line);
  if (!f) return;
  while (readline(f, line)) {
    int cv, value;
    const char* description;
    if (!cvvalueline(line, cv, value, description)) continue;
    if (dccscan(cv) != value) {
      cprintf("Error on CV%d\r\n", cv);
      differ = true;
    }
  }
  std::fclose(f);
  cprintf(differ ? "File and locomotive are NOT equal\r\n" : "File and locomotive are equal\r\n");
}
