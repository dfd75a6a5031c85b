#include "operate/loop.h"

#include "LBUS/buslink.h"
#include "driver/dcc.h"
#include "operate/commands.h"
#include "operate/console.h"
#include "operate/locoupdate.h"
#include "operate/remote.h"
#include "operate/routes.h"
#include "operate/screen.h"
#include "operate/throttles.h"
#include "platform/conio.h"
#include "platform/keyboard.h"
#include "platform/pace.h"
#include "platform/platform.h"
#include "state/fileplace.h"
#include "state/setupfile.h"
#include "state/tables.h"

int ch;
int32_t lastc;

namespace {

int32_t trefresh;
int k;                       // button mask of the last throttle reading
FilePlace cfgname, ctxname;  // where the setup and context files are read and saved
int oldx, oldy;
uint8_t scr[4000];

// Every other second, one active locomotive gets its switched-on functions again. A
// search that wrapped to an inactive locomotive 0 goes on in the very next pass.
void functionrefresh() {
  static int i = 0;
  if (!c.refresh || !(systime() > trefresh + 1)) return;
  do ++i;
  while (i < NLOCOS && !locos[i].active);
  if (i == NLOCOS) i = 0;
  if (!locos[i].active) {
    platform::again();
    return;
  }
  for (int j = 0; j < 5; ++j)
    if (locos[i].flags[j] == 1) dccsetfunction(1, j, i);
  trefresh = systime();
}

// Reads the next key of the hold: true for HOME. While phones are served, a phone that
// asks for the track again counts as HOME, so the keys are polled rather than awaited.
bool homekey() {
  while (remotes() && !kbhit()) {
    if (remotes()->trackasked()) return true;
    platform::idle();
  }
  return getch() == 0 && getch() == platform::HOME;
}

// The track stays off until the operator presses HOME.
void emergencyhold() {
  delay(3000);
  dccmode(0);
  cprintf("\r\n \r\nReset the EMERGENCY status by pressing the HOME key");
  while (!homekey()) {
  }
  c.emergency = 0;
  c.forceupdate = 1;
  locos[0].active = 0;
  dccmode(1);
  throttle[KEYBOARD].speed = 0;
}

void readkey() {
  platform::idle();
  if (kbhit()) {
    ch = getch();
    lastc = systime();
  } else if (systime() - lastc > 30) {
    ch = 'c';
  }
}

void highlightexpiry() {
  if (functime != 0 && systime() > functime + 15) {
    functhrottle = -1;
    c.forceupdate = 1;
    functime = 0;
  }
}

// The setup file goes beside the program, or into the configuration folder for an
// installed program or where the program's folder cannot be written. Only the latter is
// said at exit, as the user looks for the file beside the program then.
void savesetupfile() {
  std::string why;
  if (!preparesave(cfgname, why) || !savesetup(cfgname.savename, why))
    platform::diagnostic(why);
  else if (!cfgname.beside && !cfgname.installed)
    platform::diagnostic("setup saved in " + cfgname.savename +
                         ", as the program's folder cannot be written");
}

// A start never sets a train moving: the speeds kept from the last run (a throttle left
// open, the emergency code of a stop) would otherwise reach the track at the first pass.
// Directions and functions stay as they were.
void standstill() {
  for (trinfo& l : locos) l.speed = 0;
  for (thinfo& t : throttle) t.speed = t.lspeed = 0;
}

}  // namespace

void startup(const std::string& programpath) {
  text_info ti;
  gettext(1, 1, 80, 25, scr);
  gettextinfo(&ti);
  oldx = wherex();
  oldy = wherey();
  trefresh = systime();
  cfgname = fileplace(programpath, ".CFG");
  ctxname = fileplace(programpath, ".CTX");
  loadsetup(cfgname.readname);
  standstill();
  c.forceupdate = 1;
  loadcontext(ctxname.readname);
  start_le();
  if (ti.currmode == BW80 || ti.currmode == MONO) c.mono = 1;
  if (ti.currmode == C80) c.mono = 0;
  setupscreen();
  dccmode(1);
  throttle[KEYBOARD].active = 1;
  throttle[KEYBOARD].type = TYPE_KEYBOARD;
  lastc = systime();
  // The first pass prints the prompt: ch holds neither a key nor "none". An emergency
  // still in force when the last run was stopped from outside holds again at once, so
  // the trains stay stopped until the operator presses HOME.
  ch = c.emergency ? ' ' : -2;
}

bool pass() {
  functionrefresh();
  dispinfo();
  updatelocos();
  if (ch == ' ') emergencyhold();
  if (ch != -1) {
    cprintf("\r\n->");
    ch = -1;
  }
  readkey();
  highlightexpiry();
  if (!c.emergency && dcccheckemerg()) ch = ' ';
  k = dccreadthrottles(throttles);
  throttlestep(k);
  if (remotes()) remotes()->step();
  if (route) routestep();
  commandstep();
  return ch != 'x';
}

void quit() {
  for (int i = 0; i < NLOCOS; ++i)
    if (locos[i].active) dccdeactivate(i);
  deactivate();
  dccmode(0);
  outportb(0x378, 0);
  if (remotes()) remotes()->quit();
  savesetupfile();
  window(1, 1, 80, 25);
  puttext(1, 1, 80, 25, scr);
  gotoxy(oldx, oldy);
}
