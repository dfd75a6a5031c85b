#pragma once
// Console helpers shared by every screen: colours that also work on a monochrome
// display, text with hotkey marks, line input.
#include <cstddef>

void mtextcolor(int col);
void mtextbackground(int col);
void cprintf2(const char* p, int col1, int col2);

// Reads one line of at most 125 characters with echo, prints "\r\n" and copies the
// text into s, cut to the size of s.
char* mygets(char* s, size_t size);
template <size_t N>
char* mygets(char (&s)[N]) {
  return mygets(s, N);
}

// The console window of the operate screen.
enum { CONSOLE_LEFT = 30, CONSOLE_TOP = 2, CONSOLE_RIGHT = 80, CONSOLE_BOTTOM = 15 };
void consolewindow();
