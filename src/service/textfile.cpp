/*
 * Helpers with no state of their own: one takes lines from an open file, the others walk or copy
 * text already in memory.
 */
#include "service/textfile.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

bool readline(std::FILE* f, std::string& line) {
  line.clear();
  int ch;
  while ((ch = std::fgetc(f)) != EOF && ch != '\n') line += static_cast<char>(ch);
  // A last line without LF still counts; only an end with nothing read gives false.
  if (ch == EOF && line.empty()) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

const char* skipblanks(const char* p) {
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

bool leadingint(const char*& p, long& value) {
  const char* q = p;
  while (std::isspace(static_cast<unsigned char>(*q))) ++q;
  // On "12 40" a first call gives 12 and a second, from the moved p, 40; on failure p and value
  // stay as they were.
  const char* digits = q + (*q == '+' || *q == '-');
  if (!std::isdigit(static_cast<unsigned char>(*digits))) return false;
  char* end = nullptr;
  value = std::strtol(q, &end, 10);
  p = end;
  return true;
}

void copycut(char* dest, size_t size, std::string_view text, std::string_view stops) {
  if (size == 0) return;
  size_t n = text.find_first_of(stops);
  if (n == std::string_view::npos) n = text.size();
  n = std::min(n, size - 1);
  std::memcpy(dest, text.data(), n);
  dest[n] = '\0';
}
