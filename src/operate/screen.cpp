/*
 * Paints the fixed operate screen, then keeps its throttle panel current. setupscreen lays out the
 * areas and ends in the console window; dispinfo compares the settings and throttle records with
 * those it last drew and repaints what differs. The window, cursor and colours are shared by all
 * output, so dispinfo and clrcyan go back to the console window, its cursor position and grey on
 * black before they return.
 */
#include "operate/screen.h"

#include <cstdio>
#include <string>

#include "operate/console.h"
#include "operate/locoupdate.h"
#include "operate/remote.h"
#include "operate/throttles.h"
#include "platform/conio.h"
#include "state/tables.h"

namespace {

const char* const menu =
    "&locomotive\r\n&throttle\r\n&servicemode\r\n&direction with keyboard\r\n"
    "&quiet mode\r\n&clear console\r\n&function refresh\r\n&accessory\r\n"
    "s&witch\r\n&route\r\n&on the main write\r\n&[&S&P&A&C&E&] in EMERGENCY\r\n"
    "                      E&xit\r\n";

const char* const bannerlines[] = {
    "",
    "  VURIDA - DCC command station console",
    "",
    "  Made for model railway layouts, 2026",
    "",
    "  Written by the vurida project",
    "  Free software under the MIT licence",
    "",
};

void drawflags() {
  gotoxy(63, 1);
  // Padding turns an empty string into a blank, so a flag that went off overwrites its old letter.
  cprintf("%-1s %-1s %-3s %-1s", c.autoload ? " " : "", c.quiet ? "Q" : "", "   ",
          c.refresh ? "R" : "");
}

void drawfunctions(int i, const thinfo& t) {
  if (!t.active) {
    // Twenty characters, as wide as the five four-character columns below, so the locomotive list
    // starts in the same column either way.
    cprintf("Unplugged   -  -  - ");
    return;
  }
  for (int j = 0; j < 5; ++j) {
    if (functhrottle == i) mtextcolor(9);
    cprintf("%3s ", t.flags[j] ? "ON" : "OFF");
    if (functhrottle == i) mtextcolor(1);
  }
}

// The locomotives of throttle i, as far as they fit before the last column: a list
// that does not fit is cut after a whole entry and ends in " ...", so the row never
// wraps into the next one.
void drawlocos(int i) {
  std::string list;
  std::string fitting;  // the entries that still leave room for " ..."
  // Counts the columns from the cursor to 79: from column 38 there is room for 42 characters.
  const size_t room = 80 - wherex();
  char entry[16];
  for (int j = 0; j < NLOCOS; ++j) {
    if (!locos[j].active || locos[j].throttle != i) continue;
    std::snprintf(entry, sizeof entry, " %s%d", locos[j].inv ? "-" : "", j);
    list += entry;
    // A list of 40 characters in a room of 42 is still printed whole, though fitting stopped
    // growing at 38.
    if (list.size() + 4 <= room) fitting = list;
  }
  if (list.size() > room) list = fitting + " ...";
  cprintf("%s", list.c_str());
}

void drawrow(int i, const thinfo& t) {
  gotoxy(2, i + 1);
  if (switchinput(i)) {
    cprintf(" ---------- Unavailable ---------");
  } else {
    const bool phone = i < NINPUTS && remotes() && remotes()->holds(i);
    cprintf("%d %c ", i + 1, phone ? 'W' : 'A' + t.type);
    if (c.emergency) {
      mtextcolor(12);
      cprintf("*EMERGENCY* ");
      mtextcolor(1);
    } else {
      cprintf("%3d %s ", shownstep(t), t.dir ? "FORWARD" : "REVERSE");
    }
    drawfunctions(i, t);
    drawlocos(i);
  }
  // Wipes what a longer earlier row left behind.
  clreol();
}

}  // namespace

int shownstep(const thinfo& t) {
  // Two speed codes make one step here: 4 and 5 give 1, 31 gives 14. In the other modes 4 gives 1
  // and 31 gives 28.
  if (t.spmode == 1) return t.speed / 2 == 0 ? 0 : t.speed / 2 - 1;
  return t.speed == 0 ? 0 : t.speed - 3;
}

void banner() {
  mtextcolor(6);
  for (const char* line : bannerlines) cprintf("%s\r\n", line);
  mtextcolor(7);
}

void setupscreen() {
  window(1, 1, 80, 25);
  mtextbackground(0);
  clrscr();

  window(1, 16, 80, 25);
  mtextbackground(3);
  mtextcolor(5);
  clrscr();
  cprintf("Th T Spd Dir     F1  F2  F3  F4  FL   Controlled locomotives");

  window(1, 1, 80, 1);
  mtextbackground(1);
  clrscr();
  mtextcolor(14);
  gotoxy(1, 1);
  cprintf(" VURIDA v 1.33 CI");
  gotoxy(30, 1);
  cprintf("Operate Mode");
  gotoxy(53, 1);
  cprintf("vurida project, MIT licence");

  window(1, 2, 28, 15);
  mtextbackground(7);
  clrscr();
  window(2, 2, 28, 15);
  cprintf2(menu, 0, 4);

  window(29, 2, 80, 15);
  mtextbackground(0);
  clrscr();

  consolewindow();
  banner();
}

void dispinfo() {
  static thinfo lastvalue[NTHROTTLES];
  static config lastc{0, 0, 0, 0, 0, 0, 0, 0};

  _setcursortype(_NOCURSOR);
  // The position counts from the console window's corner, so it is restored only after that window
  // is set again.
  int x = wherex(), y = wherey();
  window(1, 16, 80, 25);
  mtextbackground(3);
  mtextcolor(1);
  if (c.forceupdate || !(c == lastc)) {
    drawflags();
    lastc = c;
  }
  window(1, 17, 80, 25);
  for (int i = 0; i < NTHROTTLES; ++i) {
    const thinfo shown = shownthrottle(i);
    // Compares the throttle record alone; drawrow also reads locos, functhrottle and c.emergency,
    // and a change there needs c.forceupdate to be sure of a redraw.
    if (!c.forceupdate && shown == lastvalue[i]) continue;
    drawrow(i, shown);
    lastvalue[i] = shown;
  }
  consolewindow();
  gotoxy(x, y);
  _setcursortype(_NORMALCURSOR);
  mtextbackground(0);
  mtextcolor(7);
  c.forceupdate = 0;
}

// Clears the panel with its header but not dispinfo's record of what it drew, so unchanged rows
// come back only with c.forceupdate.
void clrcyan() {
  int x = wherex(), y = wherey();
  window(1, 16, 80, 25);
  mtextbackground(3);
  clrscr();
  consolewindow();
  mtextbackground(0);
  mtextcolor(7);
  gotoxy(x, y);
}
