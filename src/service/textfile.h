#pragma once
// Reading the text files of service mode: whole lines, leading numbers, cut names.
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

// Reads one line without its end (LF or CR LF); false at the end of the file. The
// whole line is taken, however long, so that its rest is never read as the next line.
bool readline(std::FILE* f, std::string& line);

// Takes a decimal number as "%d" does (blanks, a sign, digits) from p and moves p past
// it; false when no digit follows.
bool leadingint(const char*& p, long& value);

// Skips blanks and tabs.
const char* skipblanks(const char* p);

// Copies text into dest (size bytes with the zero), cut at the first stop character.
void copycut(char* dest, size_t size, std::string_view text, std::string_view stops = "\r\n");
