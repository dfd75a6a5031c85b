#include "operate/commands.h"

#include "operate/loop.h"
#include "operate/screen.h"
#include "platform/conio.h"
#include "state/tables.h"

namespace {

void emergency() {
  c.emergency = 1;
  c.forceupdate = 1;
  locos[0].active = 1;
}

void quitquestion() {
  cprintf("\r\nDo you really want to quit? (y/n)");
  ch = getch() == 'y' ? 'x' : -1;
  cprintf("\r\nOK\r\n");
}

}  // namespace

void clearconsole() {
  clrscr();
  banner();
  lastc = systime();
}

void commandstep() {
  switch (ch) {
    case ' ':  // emergency stop; the loop holds it at its next pass
      emergency();
      break;
    case 'c':  // clear console
      clearconsole();
      break;
    case 'q':  // quiet mode
      c.quiet = !c.quiet;
      clearconsole();
      break;
    case 'x':  // quit, when confirmed
      quitquestion();
      break;
    default:
      break;
  }
}
