#include "operate/routes.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver/dcc.h"
#include "operate/console.h"
#include "operate/loop.h"
#include "operate/scan.h"
#include "operate/switches.h"
#include "platform/conio.h"
#include "platform/files.h"
#include "platform/pace.h"
#include "state/tables.h"

namespace {

constexpr int PIECE = 79;  // the most characters of the file that one step takes

std::string opened;  // the name of the script last opened

// The sign directly after a number: 1 for "+", 0 for "-", -1 for anything else.
int signat(const char* p) { return *p == '+' ? 1 : *p == '-' ? 0 : -1; }

constexpr int64_t LOOKMS = 20;  // a stop during a wait is seen within this

// The keys typed until a space: true for the space; the codes before it go into typed,
// an extended key whole.
bool spacetyped(std::vector<int>& typed) {
  while (kbhit()) {
    const int code = getch();
    if (code == ' ') return true;
    typed.push_back(code);
    if (code == 0) typed.push_back(getch());
  }
  return false;
}

// The wait holds the loop but not the emergency: the space key, the station's report or
// a remote controller's emergency ends it at once (true). The other keys typed meanwhile
// are given back for the loop, in order.
bool emergencyin(unsigned ms) {
  std::vector<int> typed;
  const int64_t end = msecs() + ms;
  bool stop;
  while (!(stop = spacetyped(typed) || c.emergency || dcccheckemerg()) && msecs() < end)
    delay(static_cast<unsigned>(std::min(end - msecs(), LOOKMS)));
  for (auto it = typed.rbegin(); it != typed.rend(); ++it) ungetch(*it);
  return stop;
}

// The count is 16 bits, unsigned: 70000 waits 4464 ms. An emergency in the wait ends the
// script there, and the command step raises it as for the key.
void waitline(const char* p) {
  int ms;
  if (!scanint(p, ms) || ms < 0) return;
  const auto count = static_cast<uint16_t>(ms);
  cprintf("Waiting %u ms\r\n", unsigned(count));
  if (!emergencyin(count)) return;
  cprintf("Route stopped by the emergency\r\n");
  std::fclose(route);
  route = nullptr;
  ch = ' ';
}

void switchline(const char* p) {
  int n;
  if (!scanint(p, n)) return;
  const int d = signat(p);
  if (d < 0 || !validswitch(n)) return;
  cprintf("Switch %d%c\r\n", n, *p);
  setswitch(n, d);
}

void accessoryline(const char* p) {
  int adr, id;
  if (!scanint(p, adr) || !scanint(p, id)) return;
  const int op = signat(p);
  if (op < 0 || adr < 0 || adr > MAXACCADDRESS || id < 0 || id > 7) return;
  cprintf("Accessory %d %d%c\r\n", adr, id, *p);
  dccsetacc(adr, static_cast<char>(id), static_cast<char>(op));
}

void runline(const char* line) {
  switch (line[0]) {
    case 'w':
      waitline(line + 1);
      break;
    case 's':
      switchline(line + 1);
      break;
    case 'a':
      accessoryline(line + 1);
      break;
    case '*':
      cprintf("%s\r\n", line + 1);
      break;
    default:
      break;
  }
}

// The next piece of at most 79 characters of the script. The file is text: a CR LF is
// one line end, so a CR that fills the piece takes its LF along rather than leaving it
// for a piece of its own.
bool readpiece(char (&line)[81]) {
  if (!std::fgets(line, PIECE + 1, route)) return false;
  if (std::strlen(line) == PIECE && line[PIECE - 1] == '\r') {
    const int next = std::getc(route);
    if (next != '\n') std::ungetc(next, route);
  }
  return true;
}

}  // namespace

void routestart() {
  char name[128];
  cprintf("Enter name of route: ");
  mygets(name);
  openroute(name);
}

void openroute(const std::string& name) {
  if (route) std::fclose(route);
  route = platform::openordinary(name + ".rot");
  opened = name;
}

std::string routename() { return route ? opened : std::string(); }

void routestep() {
  platform::busy();
  char line[81];
  if (!readpiece(line)) {
    cprintf("End of route\r\n");
    std::fclose(route);
    route = nullptr;
    return;
  }
  line[std::strcspn(line, "\r\n")] = '\0';
  runline(line);
}
