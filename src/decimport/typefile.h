#pragma once
// vurida's decoder type files: the text of one, its file name, and writing it.
#include <filesystem>
#include <string>

#include "decimport/cvlist.h"
#include "platform/text.h"

namespace decimport {

constexpr size_t namelength = 28;         // of the name line
constexpr size_t descriptionlength = 29;  // of a CV line's description
constexpr size_t filenamelength = 29;     // the longest file name that vurida loads

// UTF-8 text in the console's code page 437; what it cannot show becomes '?'.
std::string tocp437(const std::string& utf8);

using platform::nextcodepoint;

// UTF-8 text cut to its first n code points.
std::string cutchars(const std::string& utf8, size_t n);

// The whole type file, CR LF line ends: the mode line, the name line, then one line per
// CV.
std::string typetext(const CvList& list);

// A name as a file name: letters, digits, '-' and '_' kept, Latin letters with marks
// as their ASCII letters ("\u00fc" "u", "\u00df" "ss"), anything else '_'.
std::string filebase(const std::string& name);

// base cut so that with suffix and ".DEC" it fits filenamelength.
std::string typefilename(const std::string& base, const std::string& suffix);

// Writes text as dir/name. An existing file is kept (false) unless force is set; then
// it is replaced at once by a renamed temporary file, or the file a symlink points to
// is, keeping its mode, when its name line is that of text: a type file of another
// decoder is kept (false). False with the reason in why.
bool writetypefile(const std::filesystem::path& dir, const std::string& name,
                   const std::string& text, bool force, std::string& why);

}  // namespace decimport
