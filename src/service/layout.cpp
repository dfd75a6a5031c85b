#include "service/layout.h"

#include <algorithm>
#include <bitset>
#include <cstdio>
#include <string>
#include <vector>

#include "operate/console.h"
#include "operate/screen.h"
#include "platform/conio.h"
#include "service/dectypes.h"
#include "service/primitives.h"
#include "service/servicemode.h"
#include "state/tables.h"

namespace {

constexpr const char* menu =
    "&Read, &Write, &Edit, &Verify, &Load, &Save, &Open, &Compare, &Power cycle, "
    "&Update, &Mode  &Test---DECODER TYPE---E&xit";
// A type's line stays short of the menu's edge, where it would wrap; the tenth line of a
// page shares its row with the mode box.
constexpr size_t TYPENAMEWIDTH = 24;
constexpr size_t MODEROWNAMEWIDTH = 21;

void titlebar() {
  window(1, 1, 80, 1);
  mtextbackground(4);
  clrscr();
  mtextcolor(14);
  cprintf(" VURIDA v 1.33 CI");
  gotoxy(30, 1);
  cprintf("Service Mode");
  gotoxy(53, 1);
  cprintf("Decoder programming");
}

std::bitset<NCVS> drawn;  // the CVs whose entries the table holds, on any page

// The length of the part that two names share from their start.
size_t sharedstart(const char* a, const char* b) {
  size_t n = 0;
  while (a[n] && a[n] == b[n]) ++n;
  return n;
}

// Whether no character of name[from, from + length) is where name parts from another.
bool keepsapart(const std::vector<bool>& parting, size_t from, size_t length) {
  for (size_t i = from; i < from + length; ++i)
    if (parting[i]) return false;
  return true;
}

// A type's name as the list shows it, cut to its width. Where another type's name reads
// the same as far as the list shows, a piece before its end is left out instead: the
// one before the blank ahead of the word where they part ("ZTC 471 Small Generi 1/3"),
// else the last that keeps every place where it parts from any other name.
std::string shownname(int type, int deccnt, size_t width) {
  const std::string name = decoders[typeslot(type)];
  if (name.size() <= width) return name;
  std::vector<bool> parting(name.size() + 1);
  size_t parts = 0;  // where it parts from the names that read the same
  for (int other = 0; other < deccnt; ++other) {
    if (other == type) continue;
    const size_t shared = sharedstart(name.c_str(), decoders[typeslot(other)]);
    parting[shared] = true;
    if (shared >= width) parts = std::max(parts, shared);
  }
  const size_t cut = name.size() - width;  // the length of the piece left out
  const auto without = [&](size_t from) { return name.substr(0, from) + name.substr(from + cut); };
  if (parts == 0 || parts >= name.size()) return name.substr(0, width);
  const size_t blank = name.rfind(' ', parts);
  if (blank != std::string::npos && parts - blank <= 4 && blank >= cut + 1 &&
      keepsapart(parting, blank - cut, cut))
    return without(blank - cut);
  for (size_t from = width; from >= 1; --from)
    if (keepsapart(parting, from, cut)) return without(from);
  return name.substr(0, width);
}

void menupanel(int deccnt) {
  window(1, 2, 28, 15);
  mtextbackground(7);
  clrscr();
  window(2, 2, 28, 15);
  cprintf2(menu, 0, 4);
  typelist(deccnt);
}

void modename() {
  mtextcolor(0);
  mtextbackground(7);
  cprintf("%s", wm[progmode()]);
}

}  // namespace

int selecteddec() { return c.curdec >= 0 && c.curdec < NSLOTS ? c.curdec : -1; }

void messagewindow() {
  window(30, 2, 80, 15);
  mtextbackground(0);
  mtextcolor(7);
}

void tablewindow() {
  window(1, 16, 80, 25);
  mtextbackground(3);
  mtextcolor(1);
}

TableWindow::TableWindow() : x_(wherex()), y_(wherey()) { tablewindow(); }

TableWindow::~TableWindow() {
  messagewindow();
  gotoxy(x_, y_);
}

void drawservicescreen(int deccnt) {
  window(1, 1, 80, 25);
  mtextbackground(0);
  clrscr();
  titlebar();
  menupanel(deccnt);
  gotoxy(24, 14);
  modename();
  window(1, 16, 80, 25);
  mtextbackground(3);
  clrscr();
  drawn.reset();
  messagewindow();
  clrscr();
}

// Types from the shown type page on, the first ten of them under the menu text, each a
// line of its own; the last column shows an arrow where more types lie above or below.
void typelist(int deccnt) {
  const int first = visit.typepage * TYPESPAGE;
  for (int i = first; i < std::min(deccnt, first + TYPESPAGE); ++i) {
    cprintf("\r\n");
    mtextcolor(4);
    cprintf("%d ", i - first);
    mtextcolor(0);
    const bool moderow = i - first == TYPESPAGE - 1;
    cprintf("%s", shownname(i, deccnt, moderow ? MODEROWNAMEWIDTH : TYPENAMEWIDTH).c_str());
  }
  if (deccnt <= TYPESPAGE) return;
  mtextcolor(0);
  gotoxy(27, 5);
  putch(first > 0 ? 0x18 : ' ');  // the arrow up
  gotoxy(27, 13);
  putch(first + TYPESPAGE < deccnt ? 0x19 : ' ');  // the arrow down
}

void modebox() {
  const int x = wherex(), y = wherey();
  window(25, 15, 29, 15);
  gotoxy(1, 1);
  modename();
  messagewindow();
  gotoxy(x, y);
}

namespace {

int tablesize() {
  const int dec = selecteddec();
  return dec < 0 ? 0 : cvcount[dec];
}

}  // namespace

int tablepages() { return std::max(1, (tablesize() + PAGECVS - 1) / PAGECVS); }
int pageof(int place) { return place / PAGECVS; }

int tablecolumns(int page) {
  const int count = std::clamp(tablesize() - page * PAGECVS, 0, PAGECVS);
  return std::max(1, (count + 9) / 10);
}

int entrycolumn(int place) { return (place % PAGECVS / 10) * 80 / tablecolumns(pageof(place)) + 1; }
int entryrow(int place) { return place % 10 + 1; }

// "%4d %3d %.*s", the description cut to the column's width. An entry never runs
// past the right edge, nor into the last cell of the bottom row, where the console
// would wrap and scroll the table.
void writeentry(int place, int cv) {
  drawn.set(static_cast<size_t>(cv));
  if (pageof(place) != visit.page) return;
  const int x = entrycolumn(place);
  const int width = std::max(0, 80 / tablecolumns(pageof(place)) - 9);
  char text[96];
  std::snprintf(text, sizeof text, "%4d %3d %.*s", cv, cvvals[cv], width, comments[cv]);
  const int y = entryrow(place);
  TableWindow table;
  gotoxy(x, y);
  cprintf("%.*s", 81 - x - (y == 10), text);
}

int cvat(int place) {
  const int dec = selecteddec();
  for (int cv = 0; cv < NCVS; ++cv)
    if (getflag(dec, cv) && place-- == 0) return cv;
  return -1;
}

void cleartable() {
  clrcyan();
  drawn.reset();
  visit.page = 0;
}

bool turnpage(int page) {
  if (page < 0 || page >= tablepages() || page == visit.page) return false;
  visit.page = static_cast<int16_t>(page);
  clrcyan();
  const int dec = selecteddec();
  for (int cv = 0, place = 0; cv < NCVS; ++cv) {
    if (!getflag(dec, cv)) continue;
    if (pageof(place) == page && drawn.test(static_cast<size_t>(cv))) {
      writeentry(place, cv);
      if (getchange(cv)) {
        TableWindow table;
        mtextcolor(4);
        gotoxy(entrycolumn(place) + 5, entryrow(place));
        cprintf("%3d", cvvals[cv]);
      }
    }
    ++place;
  }
  return true;
}
