#pragma once
// vurida's decoder type files: the text of one, its file name, and writing it.
#include <filesystem>
#include <set>
#include <string>

#include "decimport/cvlist.h"

namespace decimport {

constexpr size_t namelength = 28;         // of the name line
constexpr size_t descriptionlength = 29;  // of a CV line's description
constexpr size_t filenamelength = 29;     // the longest file name that vurida loads

// UTF-8 text in the console's code page 437; what it cannot show becomes '?'.
std::string tocp437(const std::string& utf8);

// The whole type file, CR LF line ends: the mode line when there is a mode, the name
// line, then one line per CV.
std::string typetext(const CvList& list);

// The file name for a model: letters, digits, '-' and '_' kept, anything else '_', cut
// to fit filenamelength with ".DEC"; a name in taken gets "_2", "_3"... instead.
std::string typefilename(const std::string& model, const std::set<std::string>& taken);

// Writes text as dir/name. An existing file is kept (false) unless force is set; then
// it is replaced at once by a renamed temporary file, or the file a symlink points to
// is, keeping its mode. False with the reason in why.
bool writetypefile(const std::filesystem::path& dir, const std::string& name,
                   const std::string& text, bool force, std::string& why);

}  // namespace decimport
