/*
 * Turns UTF-8 into ASCII one code point at a time. asciitext runs the loop: nextcodepoint decodes
 * and advances the index, asciiletters looks the result up in two tables, and plainchar gets what
 * has no letters there. No state is kept between calls.
 */
#include "platform/text.h"

#include <string_view>

namespace platform {

namespace {

constexpr char32_t invalid = 0xFFFD;

// The ASCII letters of the Latin letters U+00C0..U+017F (U+0100.. in the second), one
// per code point; '_' where it is no letter, '?' where it is two.
constexpr std::string_view latin1letters =
    "AAAAAA?CEEEEIIIIDNOOOOO_OUUUUY??aaaaaa?ceeeeiiiidnooooo_ouuuuy?y";
constexpr std::string_view extendedletters =
    "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIi??JjKkkLlLlLlLlLlNnNnNnnNnOoOoOo??"
    "RrRrRrSsSsSsSsTtTtTtUuUuUuUuUuUuWwYyYZzZzZzs";
// asciiletters indexes by the offset from the block's start, so a shorter table would be read past
// its end.
static_assert(latin1letters.size() == 0x40 && extendedletters.size() == 0x80);

// Each '?' in the tables needs a case here, or its letter is lost.
std::string twoletters(char32_t cp) {
  switch (cp) {
    case 0xC6:
      return "AE";
    case 0xDE:
      return "Th";
    case 0xDF:
      return "ss";
    case 0xE6:
      return "ae";
    case 0xFE:
      return "th";
    case 0x132:
      return "IJ";
    case 0x133:
      return "ij";
    case 0x152:
      return "OE";
    case 0x153:
      return "oe";
    default:
      return "";
  }
}

}  // namespace

char32_t nextcodepoint(const std::string& s, size_t& i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b = byte(i++);
  if (b < 0x80) return b;
  const int more = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
  if (more < 0 || b > 0xF4 || i + size_t(more) > s.size()) return invalid;
  // Keeps the lead byte's data bits: C3h & 1Fh is 3, and BCh after it gives 3 << 6 | 3Ch = FCh.
  char32_t cp = b & (0x3F >> more);
  for (int k = 0; k < more; ++k) {
    if ((byte(i + size_t(k)) & 0xC0) != 0x80) return invalid;
    cp = (cp << 6) | (byte(i + size_t(k)) & 0x3F);
  }
  // Moved only after each continuation byte has passed, so a failure resumes right behind the lead
  // byte.
  i += size_t(more);
  return cp;
}

std::string asciiletters(char32_t cp) {
  char letter = '_';
  if (cp >= 0xC0 && cp < 0x100) letter = latin1letters[cp - 0xC0];
  if (cp >= 0x100 && cp < 0x180) letter = extendedletters[cp - 0x100];
  if (letter == '?') return twoletters(cp);
  return letter == '_' ? "" : std::string(1, letter);
}

char plainchar(char32_t cp) {
  switch (cp) {
    case 0x2018:
    case 0x2019:
    case 0x00B4:
      return '\'';
    case 0x201C:
    case 0x201D:
    case 0x201E:
      return '"';
    case 0x2010:
    case 0x2011:
    case 0x2013:
    case 0x2014:
    case 0x2212:
      return '-';
    default:
      return '?';
  }
}

// A broken byte arrives as FFFDh, which has neither letters nor a plain form, and so ends as '?'.
std::string asciitext(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    const char32_t cp = nextcodepoint(utf8, i);
    if (cp < 0x20 || cp == 0x7F)
      out += ' ';
    else if (cp < 0x80)
      out += char(cp);
    else if (const std::string letters = asciiletters(cp); !letters.empty())
      out += letters;
    else
      out += plainchar(cp);
  }
  return out;
}

}  // namespace platform
