/*
 * Turns the key in ch and the code from check_le into either changes of shared state or direct
 * calls to the station. Speed, direction and function keys only write the throttle table, and the
 * emergency only sets flags; the locomotive update carries these to the track later. Switches,
 * accessories, CV writes and track modes go to the station at once. The typed dialogs check their
 * whole line before anything is sent, and they hold the operate loop while they wait for input.
 */
#include "operate/commands.h"

#include "LBUS/buslink.h"
#include "driver/dcc.h"
#include "operate/console.h"
#include "operate/consoletrace.h"
#include "operate/dialogs.h"
#include "operate/locoupdate.h"
#include "operate/loop.h"
#include "operate/routes.h"
#include "operate/scan.h"
#include "operate/screen.h"
#include "operate/switches.h"
#include "platform/conio.h"
#include "platform/keyboard.h"
#include "service/servicemode.h"
#include "state/tables.h"

namespace {

// The answer goes back through ch: 'x' stands for a confirmed quit, whichever of x or Ctrl-C
// asked, and -1 matches no command. OK is printed for either answer.
void quitquestion() {
  cprintf("\r\nDo you really want to quit? (y/n)");
  ch = answerkey() == 'y' ? 'x' : -1;
  cprintf("\r\nOK\r\n");
}

constexpr int CTRL_C = 3;  // raw terminal input gives it as a key, not as a signal

void badcommand() { cprintf("Bad command\r\n"); }

// "+" is 1, "-" is 0; anything else is answered and gives -1.
int signof(char s) {
  if (s == '+') return 1;
  if (s == '-') return 0;
  cprintf("Only +/- allowed\r\n");
  return -1;
}

void toggle(int8_t& flag) { flag = !flag; }

bool highlighted() { return functhrottle >= 0 && functhrottle < NTHROTTLES; }

// Digit keys pick a throttle's function row; the same digit again moves along it.
void selectfunction(int t) {
  // The position runs 0 to 4 and wraps, so after 4 the same digit gives (4 + 1) % 5 = 0. Another
  // throttle starts again at 0.
  if (t == functhrottle) {
    funcpos = static_cast<int16_t>((funcpos + 1) % 5);
  } else {
    functhrottle = static_cast<int16_t>(t);
    funcpos = 0;
  }
  functime = systime();
  c.forceupdate = 1;
}

// Index 4, reached with F5, is the light, which also goes into the 14-step speed code. Without a
// highlighted throttle the key does nothing, which keeps functhrottle from indexing outside the
// table.
void togglefunction(int f) {
  if (!highlighted() || f < 0 || f > 4) return;
  toggle(throttle[functhrottle].flags[f]);
  functime = systime();
}

void keyboardspeed(int speed) {
  throttle[KEYBOARD].speed = static_cast<int16_t>(speed);
  consoletrace("Speed is : %d\r\n", speed);
}

void extendedkey() {
  // The 0 in ch was only the first half of an extended key; its second code is read here.
  const int k = getch();
  if (k >= platform::F1 && k <= platform::F5)
    togglefunction(k - platform::F1);
  else if (k == platform::UP)
    keyboardspeed(speedup(throttle[KEYBOARD].speed));
  else if (k == platform::DOWN)
    keyboardspeed(speeddown(throttle[KEYBOARD].speed));
  else
    cprintf("Unknown char: 0-%d\r\n", k);
}

void trackoff() {
  dccmode(0);
  delay(5000);
  dccmode(1);
}

// Colour and monochrome rendering; the screen is drawn again in the new mode.
void displayswitch() {
  cprintf("Switching mode...\r\n");
  c.mono = !c.mono;
  textmode(c.mono ? MONO : C80);
  setupscreen();
  c.forceupdate = 1;
}

void accessorydialog() {
  char r[128];
  cprintf("Accessory function switch\r\n");
  cprintf("<address> <id><+|-> :");
  mygets(r);
  const char* p = r;
  int adr, id;
  // Each scanint moves p on, so *p is then the sign. A line that ends before it is a bad command,
  // not a wrong sign.
  if (!scanint(p, adr) || !scanint(p, id) || *p == '\0') return badcommand();
  const int op = signof(*p);
  if (op < 0) return;
  if (adr < 0 || adr > MAXACCADDRESS || id < 0 || id > 7) return badcommand();
  cprintf("OK\r\n");
  dccsetacc(adr, static_cast<char>(id), static_cast<char>(op));
}

void switchdialog() {
  char r[128];
  cprintf("Switch\r\n");
  cprintf("<address><+|-> :");
  mygets(r);
  const char* p = r;
  int n;
  if (!scanint(p, n) || *p == '\0') return badcommand();
  const int d = signof(*p);
  if (d < 0) return;
  if (!validswitch(n)) return badcommand();
  cprintf("OK\r\n");
  setswitch(n, d);
}

// Writes a CV on the main track; locomotive 0 is the broadcast to all.
void onthemaindialog() {
  char r[128];
  cprintf("On the main write\r\n");
  cprintf("<loco> <CV> <value> :");
  mygets(r);
  const char* p = r;
  int loco, cv, value;
  if (!scanint(p, loco) || !scanint(p, cv) || !scanint(p, value)) return badcommand();
  if (loco < 0 || loco >= NLOCOS || cv < 1 || cv > 1024 || value < 0 || value > 255)
    return badcommand();
  // CVs are typed from 1 but passed from 0, so CV 29 goes out as 28 and 1024 as 1023.
  OTWrite(static_cast<unsigned char>(loco), static_cast<unsigned>(cv - 1),
          static_cast<char>(value));
  cprintf("Written\r\n");
}

// The locomotives are released and the track switched over to the programming track
// around service mode; then everything is sent again and the screen drawn anew.
void servicebracket() {
  // These calls leave the table's active marks alone, so activate below finds the same
  // locomotives. It has to resend everything itself, because the update engine's last-sent copies
  // do not change here and its comparison would see no difference.
  deactivate();
  dccmode(0);
  delay(1500);
  dccmode(2);
  servicemode();
  dccmode(0);
  delay(1500);
  dccmode(1);
  activate();
  setupscreen();
  c.forceupdate = 1;
}

void refreshtoggle() {
  c.refresh = !c.refresh;
  c.forceupdate = 1;
}

}  // namespace

void emergency() {
  c.emergency = 1;
  c.forceupdate = 1;
  locos[0].active = 1;
}

void clearconsole() {
  clrscr();
  banner();
  lastc = systime();
}

// Bit 0 is the direction, bits 1-10 the switch number less one, and bit 12 on or off. For example
// 0x100B gives (0x00A >> 1) + 1 = switch 6, direction 1, activated. Quiet mode drops the message
// for a deactivation, but the track command still goes out.
void buscommand(int le) {
  if (le == 0) return;
  const int s = ((le & 0x7FE) >> 1) + 1;
  const int d = le & 1;
  const bool on = le & 0x1000;
  if (!c.quiet)
    cprintf("switch %d %s %s\r\n", s, switchword(d), on ? "activated" : "deactivated");
  else if (on)
    cprintf("Switch #%d %s\r\n", s, switchword(d));
  const accessory a = switchaccessory(s, d);
  dccsetacc(a.adr, static_cast<char>(a.id), on ? 1 : 0);
}

// Codes 1 to 3 are no running steps: from standstill the first step is 4, then 5 and so on up to
// 31, where it stays. Code 2 is the emergency stop, and a step up from it gives 0 first.
int speedup(int speed) {
  if (speed == 31) return 31;
  if (speed == 0) return 4;
  if (speed == 2) return 0;
  return speed + 1;
}

int speeddown(int speed) {
  if (speed == 0 || speed == 4) return 0;
  return speed - 1;
}

void commandstep() {
  // The bus code is taken before the key is looked at, so it is served even when the key is a
  // digit, which returns early.
  buscommand(check_le());
  if (ch >= '1' && ch <= '9') return selectfunction(ch - '1');
  switch (ch) {
    case 0:
      extendedkey();
      break;
    case '\r':
      togglefunction(funcpos);
      break;
    case ' ':
      emergency();
      break;  // the loop holds it at its next pass
    case '!':
      trackoff();
      break;
    case '#':
      displayswitch();
      break;
    case 'a':
      accessorydialog();
      break;
    case 'c':
      clearconsole();
      break;
    case 'd':
      throttle[KEYBOARD].dir = !throttle[KEYBOARD].dir;
      break;
    case 'f':
      refreshtoggle();
      break;
    case 'l':
      locodialog();
      break;
    case 'o':
      onthemaindialog();
      break;
    case 'q':  // quiet mode
      c.quiet = !c.quiet;
      clearconsole();
      break;
    case 'r':
      routestart();
      break;
    case 's':
      servicebracket();
      break;
    case 't':
      throttledialog();
      break;
    case 'w':
      switchdialog();
      break;
    case 'x':
    case CTRL_C:
      quitquestion();
      break;  // quit, when confirmed
    default:
      break;
  }
}
