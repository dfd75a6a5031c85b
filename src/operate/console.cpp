#include "operate/console.h"

#include <cstring>

#include "platform/conio.h"
#include "state/tables.h"

// In mono mode a colour becomes a whole attribute: red shows as 02h, brown and
// light grey as normal text, everything else in reverse video.
static int monoforeground(int col) {
  if (col == 4) return 0x02;
  if (col == 6 || col == 7) return 0x07;
  return 0x70;
}

void mtextcolor(int col) {
  if (c.mono)
    textattr(monoforeground(col));
  else
    textcolor(col);
}

void mtextbackground(int col) {
  if (c.mono)
    textattr(col == 0 ? 0x07 : 0x70);
  else
    textbackground(col);
}

void cprintf2(const char* p, int col1, int col2) {
  mtextcolor(col1);
  for (; *p; ++p) {
    if (*p == '&') {
      if (!*++p) break;
      mtextcolor(col2);
      putch(static_cast<unsigned char>(*p));
      mtextcolor(col1);
    } else {
      putch(static_cast<unsigned char>(*p));
    }
  }
}

char* mygets(char* s, size_t size) {
  static char a[128];
  a[0] = 125;
  cgets(a);
  cprintf("\r\n");
  if (size > 0) {
    std::strncpy(s, a + 2, size - 1);
    s[size - 1] = '\0';
  }
  return s;
}

void consolewindow() { window(CONSOLE_LEFT, CONSOLE_TOP, CONSOLE_RIGHT, CONSOLE_BOTTOM); }
