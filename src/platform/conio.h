#pragma once
// The console, keyboard and timing services as DOS programs call them. Every call
// goes to the platform that main or a test has wired up (platform.h).
#include <cstdint>

struct text_info {
  unsigned char winleft, wintop, winright, winbottom;
  unsigned char attribute, normattr;
  unsigned char currmode;
  unsigned char screenheight, screenwidth;
  unsigned char curx, cury;
};

enum { _NOCURSOR = 0, _SOLIDCURSOR = 1, _NORMALCURSOR = 2 };
enum { BW80 = 2, C80 = 3, MONO = 7 };

void window(int left, int top, int right, int bottom);
void gotoxy(int x, int y);
int wherex();
int wherey();
void clrscr();
void clreol();
void textcolor(int colour);
void textbackground(int colour);
void textattr(int attribute);
int cprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int putch(int ch);
int cputs(const char* text);
int gettext(int left, int top, int right, int bottom, void* dest);
int puttext(int left, int top, int right, int bottom, const void* src);
void _setcursortype(int shape);
void gettextinfo(text_info* info);
void textmode(int mode);

// Line input with echo: buf[0] holds the most characters to take; the length comes
// back in buf[1] and the text, zero-terminated, from buf[2]. Backspace and Left erase.
char* cgets(char* buf);

// Keyboard as getch delivers it: a character, or 0 then the scan code of an
// extended key. kbhit never waits; a polling loop gives the processor back with
// platform::idle() (platform/pace.h).
int kbhit();
int getch();
// Gives a code back: the next getch takes it before any other; several given back
// come out last first.
void ungetch(int code);

// Time: seconds since 1970, BIOS ticks since local midnight (about 18.2 a second),
// milliseconds since start (for the trace), and a blocking wait.
int32_t systime();
int32_t biostime();
int64_t msecs();
void delay(unsigned ms);

// I/O ports of the emulated PC devices (ports.h).
uint8_t inportb(uint16_t port);
void outportb(uint16_t port, uint8_t value);
