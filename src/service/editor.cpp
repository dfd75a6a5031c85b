#include "service/editor.h"

#include <algorithm>
#include <cstdio>

#include "operate/console.h"
#include "platform/conio.h"
#include "platform/keyboard.h"
#include "service/dectypes.h"
#include "service/layout.h"
#include "service/servicemode.h"
#include "state/tables.h"

namespace {

constexpr int ESC = 27;
constexpr int BACKSPACE = 8;

struct Edit {
  int dec;
  int16_t editpos = 0;  // table place of the entry
  int16_t valpos = 0;   // its CV number
  int16_t subpos = 0;   // digits typed into it
};

// The listed CV after (step 1) or before (step -1) cv, or -1.
int neighbour(int dec, int cv, int step) {
  for (cv += step; validcv(cv); cv += step)
    if (getflag(dec, cv)) return cv;
  return -1;
}

// The value field of the entry: after the 4-digit number and a blank.
int fieldstart(const Edit& e) { return entrycolumn(e.editpos) + 5; }
int fieldcolumn(const Edit& e) { return std::min(80, fieldstart(e) + e.subpos); }

// Writes text into the entry's row from column x, cut where the table window would
// wrap the line or scroll at its last cell, as an entry is (wide tables reach the edge).
void fieldwrite(const Edit& e, int x, const char* text) {
  const int y = entryrow(e.editpos);
  const int room = 81 - x - (y == 10);
  if (room <= 0) return;
  gotoxy(x, y);
  cprintf("%.*s", room, text);
}

// The field emptied in blue, the first digit (or nothing) to follow; the CV is changed.
void emptyfield(const Edit& e) {
  setchange(e.valpos);
  setknown(e.valpos, true);
  mtextcolor(1);
  fieldwrite(e, fieldstart(e), "   ");
}

void digit(Edit& e, int d) {
  int16_t& value = cvvals[e.valpos];
  if (e.subpos == 0) {
    emptyfield(e);
    value = 0;
  } else if (e.subpos == 3 || (e.subpos == 2 && value * 10 + d > 255)) {
    return;
  }
  mtextcolor(4);
  const char typed[] = {static_cast<char>('0' + d), '\0'};
  fieldwrite(e, fieldstart(e) + e.subpos, typed);
  value = static_cast<int16_t>(value * 10 + d);
  ++e.subpos;
}

void backspace(Edit& e) {
  if (e.subpos == 0) {
    emptyfield(e);
    cvvals[e.valpos] = 0;
    return;
  }
  fieldwrite(e, fieldstart(e) + e.subpos - 1, " ");
  cvvals[e.valpos] = static_cast<int16_t>(cvvals[e.valpos] / 10);
  --e.subpos;
}

// The entry's value redrawn right-aligned, red when changed.
void redraw(const Edit& e) {
  char shown[8];
  std::snprintf(shown, sizeof shown, "%3d", cvvals[e.valpos]);
  mtextcolor(getchange(e.valpos) ? 4 : 1);
  fieldwrite(e, fieldstart(e), shown);
}

// On to a place of the table, on whichever page it lies.
void goplace(Edit& e, int place, int cv) {
  e.editpos = static_cast<int16_t>(place);
  e.valpos = static_cast<int16_t>(cv);
  if (turnpage(pageof(place))) tablewindow();
}

// Up and Down: the entry redrawn, then the move.
void move(Edit& e, int step) {
  redraw(e);
  const int to = neighbour(e.dec, e.valpos, step);
  const bool can = step < 0 ? e.editpos != 0 : e.editpos < cvcount[e.dec] - 1;
  if (can && to >= 0) goplace(e, e.editpos + step, to);
  e.subpos = 0;
}

// PgUp and PgDn: the entry redrawn, then the same place of the page before or after,
// or its last entry.
void turn(Edit& e, int step) {
  redraw(e);
  const int page = pageof(e.editpos) + step;
  int place = page * PAGECVS + e.editpos % PAGECVS;
  while (place >= page * PAGECVS && cvat(place) < 0) --place;
  if (page >= 0 && place >= page * PAGECVS) goplace(e, place, cvat(place));
  e.subpos = 0;
}

void editloop(Edit& e) {
  TableWindow table;
  for (;;) {
    gotoxy(fieldcolumn(e), entryrow(e.editpos));
    const int key = getch();
    if (key == ESC) return;
    if (key == 0) {
      const int scan = getch();
      if (scan == platform::UP) move(e, -1);
      if (scan == platform::DOWN) move(e, 1);
      if (scan == platform::PGUP) turn(e, -1);
      if (scan == platform::PGDN) turn(e, 1);
    } else if (key >= '0' && key <= '9') {
      digit(e, key - '0');
    } else if (key == BACKSPACE) {
      backspace(e);
    }
  }
}

}  // namespace

// The editor starts on the first entry of the page shown: on the first page the lowest
// listed CV, where the cursor stands (CV 0 included).
void edittable() {
  Edit e{selecteddec()};
  if (e.dec < 0 || cvcount[e.dec] == 0) return;
  const int first = cvat(visit.page * PAGECVS);
  if (first < 0) return;
  e.editpos = static_cast<int16_t>(visit.page * PAGECVS);
  e.valpos = static_cast<int16_t>(first);
  editloop(e);
  cprintf("Do you want to save your changes? (y/n)\r\n");
  const int key = getch();
  if (key == 0) getch();
  if (key == 'y') {
    visit.nextch = 's';
    visit.cvpos = READIDLE;
  } else {
    cprintf("OK\r\n");
  }
}
