#include "service/servicemode.h"

#include "driver/dcc.h"
#include "operate/console.h"
#include "operate/screen.h"
#include "platform/conio.h"
#include "platform/keyboard.h"
#include "platform/pace.h"
#include "service/cvfiles.h"
#include "service/dectypes.h"
#include "service/editor.h"
#include "service/layout.h"
#include "service/primitives.h"
#include "service/textfile.h"
#include "state/tables.h"

Visit visit;

namespace {

constexpr int ESC = 27;
constexpr int EXTENDED = 256;  // plus its scan code: an extended key of this pass
constexpr const char snurr[] = "|/-\\";

char r[100];  // the operator's replies
int16_t CVadr, CVval;

// One CV of the automatic read: up to three tries, a waiting key ends them. The table
// turns with the read onto the next page when it has filled the page shown.
void readlisted(int cv) {
  for (int tries = 3; tries != 0; --tries) {
    if (kbhit()) break;
    cvvals[cv] = static_cast<int16_t>(dccscan(cv));
    setknown(cv, cvvals[cv] != -1);
    if (cvvals[cv] != -1) break;
  }
  if (pageof(visit.cvlpos) == visit.page + 1) turnpage(visit.page + 1);
  writeentry(visit.cvlpos++, cv);
}

// The automatic read: one CV number a pass, the busy sign turning.
void autoreadstep() {
  if (selecteddec() < 0 || visit.cvpos >= READIDLE) return;
  if (getflag(selecteddec(), visit.cvpos)) readlisted(visit.cvpos);
  ++visit.cvpos;
  cprintf("%c\r", snurr[visit.cvpos % 4]);
  if (visit.cvpos == READIDLE) cprintf(" \r");
}

// The key of this pass: a typed key wins over a queued one. An extended key is taken
// whole (0 and its scan code), as EXTENDED plus its scan code.
int passkey() {
  platform::idle();
  int key = -1;
  if (visit.nextch != -1) {
    key = visit.nextch;
    visit.nextch = -1;
  }
  if (kbhit()) {
    key = getch();
    if (key == 0) key = EXTENDED + getch();
  }
  return key;
}

void restartread() {
  visit.cvpos = 0;
  visit.cvlpos = 0;
}

// A digit selects the type it stands beside on the type page shown.
void selecttype(int digit) {
  const int type = visit.typepage * TYPESPAGE + digit;
  if (type >= visit.deccnt) {
    cprintf("No such decoder\r\n");
    return;
  }
  const int n = typeslot(type);
  cleartable();
  c.curdec = static_cast<int16_t>(n);
  if (oldwritemodes[n] >= 0) {
    c.oldwritemode = oldwritemodes[n];
    modebox();
  }
  restartread();
  cprintf("Selected decoder %s\r\n", decoders[n]);
  if (!rereadtype(n)) cprintf("Error - can't open file\r\n");
  clearbits(CVcs);
}

// Up and Down show the type list's other pages, where there are more than ten types.
void turntypes(int step) {
  const int page = visit.typepage + step;
  if (page < 0 || page * TYPESPAGE >= visit.deccnt) return;
  visit.typepage = static_cast<int16_t>(page);
  const int x = wherex(), y = wherey();
  window(1, 6, 28, 15);
  mtextbackground(7);
  clrscr();
  window(2, 2, 28, 15);
  gotoxy(27, 4);  // where the menu text ends
  typelist(visit.deccnt);
  modebox();
  messagewindow();
  gotoxy(x, y);
}

// Reads a reply and takes its leading number; false when it holds none.
bool asknumber(const char* prompt, int16_t& value) {
  cprintf("%s", prompt);
  mygets(r);
  const char* p = r;
  long number;
  if (!leadingint(p, number)) return false;
  value = static_cast<int16_t>(number);
  return true;
}

// The CV number of Read, Write and Verify; false (with its message) when there is none
// or it is above 8 in register mode.
bool askcv() {
  if (!asknumber("Enter CV number: ", CVadr)) {
    cprintf("Bad command\r\n");
    return false;
  }
  if (c.oldwritemode == MODE_REG && CVadr > 8) {
    cprintf("Invalid number, in reg mode is max 8\r\n");
    return false;
  }
  return true;
}

// CV number and value, on one line or the value on a second one.
bool askcvvalue() {
  if (!askcv()) return false;
  const char* p = r;
  long number, value;
  leadingint(p, number);
  if (leadingint(p, value)) {
    CVval = static_cast<int16_t>(value);
    return true;
  }
  if (asknumber("Enter CV value: ", CVval)) return true;
  cprintf("Bad command\r\n");
  return false;
}

void readcv() {
  if (!askcv()) return;
  const int temp = dccscan(CVadr);
  if (temp != -1)
    cprintf("=%d\r\n", temp);
  else
    cprintf("Error\r\n");
}

void writecv() {
  if (!askcvvalue()) return;
  dccwrite(CVadr, static_cast<char>(CVval));
  cprintf("Changed\r\n");
}

void verifycv() {
  if (!askcvvalue()) return;
  const int temp = dccverify(CVadr, static_cast<char>(CVval));
  if (temp == -1)
    cprintf("Error\r\n");
  else if (temp != 0)
    cprintf("Equal\r\n");
  else
    cprintf("Not equal\r\n");
}

// Register 6 (5 as the driver counts) holds 1; every acknowledged verify is counted
// until a key, which is taken and not used.
void acktest() {
  cprintf("Entering ACK test mode\r\nPress any key to break\r\n");
  dccwritereg(5, 1);
  int acks = 0;
  while (!kbhit()) {
    delay(1000);
    if (acknowledged(dccverifyCV(5, 1))) cprintf("ACK received %d\r\n", ++acks);
  }
  if (getch() == 0) getch();
  clrscr();
}

void update() {
  cleartable();
  restartread();
  clearbits(CVcs);
}

// From the stored value, also one outside 0..5 from the setup file: 6 steps on to
// "reg", -1 to "dir". The sum is 16-bit, as the value is.
void nextmode() {
  c.oldwritemode = static_cast<int16_t>(static_cast<int16_t>(c.oldwritemode + 1) % NMODES);
  modebox();
}

void powercycletrack() {
  dccmode(0);
  delay(3000);
  dccmode(2);
}

void command(int key) {
  switch (key) {
    case ESC:  // Break: the automatic read stops
      visit.cvpos = READIDLE;
      cprintf("Break!\r\n\r\n");
      break;
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      selecttype(key - '0');
      break;
    case 'r':
      readcv();
      break;
    case 'w':
      writecv();
      break;
    case 'v':
      verifycv();
      break;
    case 'e':
      edittable();
      break;
    case 's':
      savecvs();
      break;
    case 'l':
      loadcvs();
      break;
    case 'o':
      opencvs();
      break;
    case 'c':
      comparecvs();
      break;
    case 'u':
      update();
      break;
    case 'm':
      nextmode();
      break;
    case 'p':
      powercycletrack();
      break;
    case 't':
      acktest();
      break;
    case EXTENDED + platform::PGUP:
      turnpage(visit.page - 1);
      break;
    case EXTENDED + platform::PGDN:
      turnpage(visit.page + 1);
      break;
    case EXTENDED + platform::UP:
      turntypes(-1);
      break;
    case EXTENDED + platform::DOWN:
      turntypes(1);
      break;
    default:
      break;  // 'x' ends the loop; everything else does nothing
  }
}

// A slot number that the tables do not hold selects nothing.
void entry() {
  if (c.curdec < -1 || c.curdec >= NSLOTS) c.curdec = -1;
  visit = Visit{};
  visit.cvpos = c.autoload ? 0 : READIDLE;
  visit.deccnt = static_cast<int16_t>(loaddecoders());
  if (const int type = slottype(c.curdec); type >= 0 && type < visit.deccnt)
    visit.typepage = static_cast<int16_t>(type / TYPESPAGE);
  drawservicescreen(visit.deccnt);
}

}  // namespace

void servicemode() {
  entry();
  int key;
  do {
    autoreadstep();
    key = passkey();
    command(key);
  } while (key != 'x');
}
