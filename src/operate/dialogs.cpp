#include "operate/dialogs.h"

#include <cstdlib>

#include "driver/dcc.h"
#include "operate/console.h"
#include "operate/scan.h"
#include "platform/conio.h"
#include "platform/pace.h"
#include "state/tables.h"

namespace {

const char* const LOCOWARNING = " **************WARNING *************** ";
const char* const THROTTLEWARNING = " **************WARNING****************";

// A locomotive number, its sign dropped, names an entry of the table.
bool validloco(int i) { return i >= -(NLOCOS - 1) && i <= NLOCOS - 1; }
bool validthrottle(int k) { return k >= 0 && k < NTHROTTLES; }

void reportinvalid() { cprintf("Invalid number\r\n"); }

// Locomotive 0 moves every locomotive on the track: only "y" goes on.
bool confirmloco0(const char* warning) {
  mtextcolor(6);
  cprintf("%s", warning);
  mtextcolor(7);
  cprintf("\r\nIf selecting loco 0, all locos will move!\r\n");
  cprintf("Is this really what you intend to do? (y/n)\r\n");
  return answerkey() == 'y';
}

// Ties locomotive i to throttle index k; a negative number runs it inverted. False
// when the operator declined locomotive 0.
bool assign(int i, int k, const char* warning) {
  if (i < 0) {
    i = -i;
    locos[i].inv = 1;
  } else if (i == 0) {
    if (!confirmloco0(warning)) return false;
  } else {
    locos[i].inv = 0;
  }
  tie(i, k);
  return true;
}

// The locomotive dialog's assignment tells what it did; false when declined.
bool assignandtell(int i, int k) {
  if (!assign(i, k, LOCOWARNING)) return false;
  cprintf("Loco %d assigned to throttle %d\r\n", std::abs(i), k + 1);
  return true;
}

void release(int i) {
  i = std::abs(i);
  if (locos[i].active) {
    locos[i].active = 0;
    cprintf("Loco #%d deactivated\r\n", i);
  } else {
    cprintf("Not active!\r\n");
  }
}

void menuassign(int i) {
  cprintf("\r\nEnter throttle number:");
  int k = answerkey() - '0';
  cprintf("%d\r\n", k);
  k -= 1;
  if (!validthrottle(k))
    cprintf("\r\nInvalid number\r\n");
  else
    assignandtell(i, k);
}

void activateloco(int i) {
  if (i == 0) {
    mtextcolor(6);
    cprintf("***************WARNING***************");
    mtextcolor(7);
    cprintf("\r\nActivating loco 0 is not possible");
    cprintf("\r\nUse Assign Throttle instead");
  } else if (!locos[i].active) {
    locos[i].active = 1;
    cprintf("Loco #%d activated\r\n", i);
  } else {
    cprintf("Already active!\r\n");
  }
}

// A new speed mode; an active locomotive is registered again at once with it.
void speedmode(int i) {
  cprintf("\r\nEnter new speedmode\r\n 1=14step\r\n 2=28step\r\n");
  const int m = answerkey() - '0';
  if (m != 1 && m != 2) {
    cprintf("Bad speedmode\r\n");
    return;
  }
  trinfo& l = locos[i];
  l.spmode = static_cast<int16_t>(m);
  if (l.active) {
    int s = dccdeactivate(static_cast<char>(i));
    cprintf("Deactivate loco %d : %d\r\n", i, s);
    s = dccactivate(static_cast<char>(m), static_cast<char>(i));
    cprintf("Activate loco %d mode %d : %d\r\n", i, m, s);
    dccsetdir(static_cast<char>(l.dir), static_cast<char>(i));
  }
  if (validthrottle(l.throttle)) throttle[l.throttle].spmode = static_cast<int16_t>(m);
}

void locomenu(int i) {
  cprintf("\r\n What do you wish to do with locomotive #%d ?\r\n \r\n", i);
  cprintf("  1: Assign throttle\r\n  2: Activate\r\n  3: Deactivate\r\n");
  cprintf("  4: Change speedmode\r\n");
  switch (answerkey()) {
    case '1':
      menuassign(i);
      break;
    case '2':
      activateloco(std::abs(i));
      break;
    case '3':
      release(i);
      break;
    case '4':
      speedmode(std::abs(i));
      break;
    default:
      cprintf("Bad command\r\n");
      break;
  }
}

// The throttle menus take the throttle as one key "1".."9" and echo it; the index
// 0..8 comes back (anything else is out of range).
int askthrottle() {
  cprintf("\r\nEnter throttle number:");
  const int k = answerkey() - '0';
  cprintf("%d", k);
  return k - 1;
}

// The leading number of a line; 0 when it has none.
int asklocoline() {
  char r[80];
  cprintf("\r\nEnter loco number:");
  mygets(r);
  const char* p = r;
  int i = 0;
  scanint(p, i);
  return i;
}

void throttleassign() {
  const int k = askthrottle();
  const int i = asklocoline();
  if (!validthrottle(k))
    cprintf("\r\nInvalid number\r\n");
  else if (!validloco(i))
    reportinvalid();
  else
    assign(i, k, THROTTLEWARNING);
}

// Ties the locomotive to the throttle but takes it out of control; no sign here.
void throttlerelease() {
  const int k = askthrottle();
  const int i = asklocoline();
  if (!validthrottle(k) || i < 0 || i >= NLOCOS) {
    reportinvalid();
    return;
  }
  locos[i].throttle = static_cast<int16_t>(k);
  locos[i].active = 0;
}

// Shows input t live until a key comes, then takes one more reading of it.
int16_t livereading(int t, const char* prompt) {
  cprintf("%s", prompt);
  while (!kbhit()) {
    dccreadthrottles(throttles);
    cprintf("%d     \r", throttles[t]);
    platform::idle();
  }
  answerkey();
  dccreadthrottles(throttles);
  return throttles[t];
}

// Lever range of a hand throttle; a type B throttle also gets the range of its
// switches, kept on the next input. Throttle 8 has no next input.
void calibrate() {
  cprintf("\r\nCalibrate which throttle? ");
  const int t = answerkey() - '0' - 1;
  if (t < 0 || t >= NINPUTS) {
    cprintf("Invalid number!\r\n");
    return;
  }
  throttle[t].max = livereading(t, "\r\nPut throttle in max position and press any key\r\n");
  throttle[t].min = livereading(t, "Put throttle in min position and press any key\r\n");
  if (throttle[t].type != TYPE_B || t + 1 >= NINPUTS) return;
  throttle[t + 1].max = livereading(t + 1, "Put switches in ON position and press any key\r\n");
  throttle[t + 1].min = livereading(t + 1, "Put switches in OFF position and press any key\r\n");
}

// Types A, B, C of hand throttles 1-8; a type B throttle takes the next input for its
// switches, which becomes type A.
void throttletype() {
  cprintf("\r\nChange type of which throttle?\r\n ");
  const int t = answerkey() - '0';
  if (t < 1 || t > NINPUTS) return;
  cprintf("\r\nChange to what type, A,B or C ? ");
  const int y = answerkey() - 'a';
  if (y < TYPE_A || y > TYPE_C || (y == TYPE_B && t == NINPUTS)) return;
  cprintf("\r\nOK");
  throttle[t - 1].type = static_cast<int16_t>(y);
  if (y == TYPE_B) throttle[t].type = TYPE_A;
}

}  // namespace

void tie(int i, int k) {
  locos[i].throttle = static_cast<int16_t>(k);
  throttle[k].spmode = locos[i].spmode;
  locos[i].active = 1;
}

int answerkey() {
  const int key = getch();
  if (key == 0) getch();
  return key;
}

void locodialog() {
  char r[80];
  cprintf("\r\nLocomotive Command\r\n");
  cprintf("Enter loco number:");
  mygets(r);
  const char* p = r;
  int i = 0, k = 0;
  const int fields = !scanint(p, i) ? 0 : !scanint(p, k) ? 1 : 2;
  if (fields == 0) {
    cprintf("Bad command\r\n");
  } else if (!validloco(i)) {
    reportinvalid();
  } else if (fields == 2 && k >= 1 && k <= NTHROTTLES) {
    if (!assignandtell(i, k - 1)) return;  // declined: nothing changes
  } else if (fields == 2) {
    release(i);
  } else {
    locomenu(i);
  }
  c.forceupdate = 1;
}

void throttledialog() {
  cprintf("Throttle Command: \r\n \r\n");
  cprintf("  1: Assign loco\r\n  2: Deactivate loco\r\n  3: Calibrate\r\n");
  cprintf("  4: Change throttle type\r\n");
  switch (answerkey()) {
    case '1':
      throttleassign();
      break;
    case '2':
      throttlerelease();
      break;
    case '3':
      calibrate();
      break;
    case '4':
      throttletype();
      break;
    default:
      break;
  }
  c.forceupdate = 1;
}
