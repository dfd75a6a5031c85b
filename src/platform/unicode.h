#pragma once
// Reading UTF-8 text from outside (decoder libraries, phones) and the plain ASCII that
// its characters stand for, where the console shows code page 437 or ASCII alone.
#include <string>
#include <string_view>

namespace platform {

// The next code point of UTF-8 text at i, moving i past it; a broken sequence is one
// invalid code point per byte.
char32_t nextcodepoint(std::string_view s, size_t& i);

// The ASCII letters of a Latin letter with marks (U+00C0..U+017F): "\u00f6" "o",
// "\u00df" "ss"; empty for any other character.
std::string latinletters(char32_t cp);

// The plain character that a typographic one stands for (curly quotes, dashes, the
// minus sign); 0 for any other character.
char plainform(char32_t cp);

// UTF-8 text as printable ASCII: ASCII kept, Latin letters with marks as their letters,
// typography as plain characters; control and other characters left out. At most max
// characters.
std::string foldascii(std::string_view utf8, size_t max);

}  // namespace platform
