#include "service/layout.h"

#include <algorithm>
#include <cstdio>

#include "operate/console.h"
#include "platform/conio.h"
#include "service/dectypes.h"
#include "service/primitives.h"
#include "state/tables.h"

namespace {

constexpr const char* menu =
    "&Read, &Write, &Edit, &Verify, &Load, &Save, &Open, &Compare, &Power cycle, "
    "&Update, &Mode  &Test---DECODER TYPE---E&xit";
constexpr int TYPENAMEWIDTH =
    24;  // a type's line stays short of the menu's edge, where it would wrap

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

void menupanel(int deccnt) {
  window(1, 2, 28, 15);
  mtextbackground(7);
  clrscr();
  window(2, 2, 28, 15);
  cprintf2(menu, 0, 4);
  for (int i = 0; i < deccnt; ++i) {
    cprintf("\r\n");
    mtextcolor(4);
    cprintf("%d ", i);
    mtextcolor(0);
    cprintf("%.*s", TYPENAMEWIDTH, decoders[i]);
  }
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

TableWindow::TableWindow() : x_(wherex()), y_(wherey()) {
  window(1, 16, 80, 25);
  mtextbackground(3);
  mtextcolor(1);
}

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
  messagewindow();
  clrscr();
}

void modebox() {
  const int x = wherex(), y = wherey();
  window(25, 15, 29, 15);
  gotoxy(1, 1);
  modename();
  messagewindow();
  gotoxy(x, y);
}

int tablecolumns() {
  const int dec = selecteddec();
  const int count = dec < 0 ? 0 : cvcount[dec];
  return std::max(1, (count + 9) / 10);
}

int entrycolumn(int place) { return (place / 10) * 80 / tablecolumns() + 1; }
int entryrow(int place) { return place % 10 + 1; }

// "%4d %3d %.*s", the description cut to the column's width. An entry never runs
// past the right edge, nor into the last cell of the bottom row, where the console
// would wrap and scroll the table.
void writeentry(int place, int cv) {
  const int x = entrycolumn(place);
  const int width = std::max(0, 80 / tablecolumns() - 9);
  char text[96];
  std::snprintf(text, sizeof text, "%4d %3d %.*s", cv, cvvals[cv], width, comments[cv]);
  const int y = entryrow(place);
  TableWindow table;
  gotoxy(x, y);
  cprintf("%.*s", 81 - x - (y == 10), text);
}
