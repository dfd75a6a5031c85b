#pragma once
// Text from outside (a roster's names, a phone's name, a decoder library's labels) as
// the console and plain peers can show it: UTF-8 read code point by code point, and the
// Latin letters with marks as the ASCII letters they are written with.
#include <string>

namespace platform {

// The next code point of UTF-8 text at i, moving i past it; a broken sequence is one
// invalid code point per byte.
char32_t nextcodepoint(const std::string& s, size_t& i);

// The ASCII letters of a Latin letter with marks ("\u00fc" "u", "\u00df" "ss"), or ""
// for anything else.
std::string asciiletters(char32_t cp);

// Typography that plain text lacks (curly quotes, dashes) as the plain character it
// stands for, '?' for anything else.
char plainchar(char32_t cp);

// UTF-8 text in printable ASCII: letters with marks as their ASCII letters, typography
// as plain characters, control characters as blanks, anything else '?'.
std::string asciitext(const std::string& utf8);

}  // namespace platform
