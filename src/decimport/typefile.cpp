/*
 * Turns a CV list into the bytes of a type file, builds a file name for it and puts it on disk.
 * Text is decoded one code point at a time and each becomes one byte of code page 437, so lengths
 * in characters and in bytes agree once converted. Writing takes one of two paths: without force a
 * file is only created, with force the name lines are compared first and the new text is then
 * renamed into place. Both paths return false with the reason in why.
 */
#include "decimport/typefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/screen.h"
#include "platform/text.h"

namespace decimport {

namespace fs = std::filesystem;

namespace {

// Control characters become blanks, so a CR or LF inside a name or description cannot split its
// line in the type file.
char cp437char(char32_t cp) {
  if (cp < 0x20 || cp == 0x7F) return ' ';
  if (cp < 0x80) return char(cp);
  const int b = platform::cp437byte(cp);
  return b >= 0 ? char(b) : platform::plainchar(cp);
}

std::string cut(const std::string& s, size_t n) { return s.substr(0, std::min(n, s.size())); }

bool keptinname(char32_t cp) {
  return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9') ||
         cp == '-' || cp == '_';
}

// A character of a file name: itself where it is kept, a letter with marks as its
// ASCII letters, anything else '_'.
std::string namechars(char32_t cp) {
  if (keptinname(cp)) return std::string(1, char(cp));
  const std::string letters = platform::asciiletters(cp);
  return letters.empty() ? "_" : letters;
}

// The name line of a type file's text: its first line, or its second after a mode line.
std::string namelineof(const std::string& text) {
  std::string first = text.substr(0, text.find_first_of("\r\n"));
  if (first.empty() || first[0] != '*') return first;
  // Searching for LF rather than CR lets a mode line end in CR LF or LF alone; a text with nothing
  // after the mode line has an empty name.
  const size_t next = text.find('\n');
  if (next == std::string::npos) return "";
  const std::string rest = text.substr(next + 1);
  return rest.substr(0, rest.find_first_of("\r\n"));
}

// Whether the type file at path names another decoder than text does; one that names
// none is no decoder's.
bool another(const fs::path& path, const std::string& text, std::string& why) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // The start of the file is enough: only the mode line and the name line are compared. Both sides
  // are already code page 437 bytes, so no conversion is needed.
  std::string head(256, '\0');
  in.read(head.data(), std::streamsize(head.size()));
  head.resize(size_t(in.gcount()));
  const std::string theirs = namelineof(head);
  if (theirs.empty() || theirs == namelineof(text)) return false;
  why = "holds another decoder, \"" + theirs + "\" (not replaced)";
  return true;
}

std::string errnotext() { return std::strerror(errno); }

// write may take only part of the text or be interrupted by a signal, so the loop goes on from the
// first byte not yet written.
bool writeall(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// A new file, never one that exists.
bool writenew(const fs::path& path, const std::string& text, std::string& why) {
  // O_EXCL makes the existence check and the creation one step, so a file that appears in between
  // is not overwritten.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    why = errno == EEXIST ? "exists already (--force replaces it)" : errnotext();
    return false;
  }
  bool ok = writeall(fd, text);
  // The reason is read before close, which may change errno. A failing close counts as a failed
  // write too, but does not hide an earlier reason.
  if (!ok) why = errnotext();
  if (::close(fd) != 0 && ok) {
    why = errnotext();
    ok = false;
  }
  // Reached only after this call created the file, so the unlink removes a partial file of its
  // own.
  if (!ok) ::unlink(path.c_str());
  return ok;
}

// A temporary file beside the target renamed over it, so that the old file stays
// whole until the new one is.
bool replace(fs::path path, const std::string& text, std::string& why) {
  std::error_code ec;
  // rename would replace the link itself, so the path is resolved to the file behind it first.
  if (fs::is_symlink(path, ec) && fs::exists(path, ec)) path = fs::canonical(path, ec);
  mode_t mode = 0666;
  if (struct stat st; ::stat(path.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    // umask can only be read by setting it, hence the second call that puts it back. fchmod
    // ignores the mask, so it is applied here: 0666 under a mask of 022 gives 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode &= ~mask;
  }
  // In the target's own directory the temporary file is on the same file system, which rename
  // requires.
  std::string temp = path.string() + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    why = errnotext();
    return false;
  }
  bool ok = ::fchmod(fd, mode) == 0 && writeall(fd, text);
  if (!ok) why = errnotext();
  if (::close(fd) != 0 && ok) {
    why = errnotext();
    ok = false;
  }
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    why = errnotext();
    ok = false;
  }
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

}  // namespace

std::string tocp437(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) out += cp437char(nextcodepoint(utf8, i));
  return out;
}

std::string typetext(const CvList& list) {
  std::string text = "*" + list.mode + "\r\n" + tocp437(cutchars(list.name, namelength)) + "\r\n";
  // A CV without a description gets its number alone, with no trailing blank.
  for (const auto& [cv, description] : list.cvs) {
    const std::string d = cut(tocp437(description), descriptionlength);
    text += std::to_string(cv) + (d.empty() ? "" : " " + d) + "\r\n";
  }
  return text;
}

std::string cutchars(const std::string& utf8, size_t n) {
  size_t i = 0;
  for (; i < utf8.size() && n > 0; --n) nextcodepoint(utf8, i);
  return utf8.substr(0, i);
}

std::string filebase(const std::string& name) {
  std::string base;
  for (size_t i = 0; i < name.size();) base += namechars(nextcodepoint(name, i));
  return base;
}

std::string typefilename(const std::string& base, const std::string& suffix) {
  constexpr std::string_view extension = ".DEC";
  // With the suffix "-2" this leaves 29 - 4 - 2 = 23 characters for base. The arithmetic is
  // unsigned, so suffix must not exceed 25 characters.
  const size_t room = filenamelength - extension.size() - suffix.size();
  return cut(base, room) + suffix + std::string(extension);
}

bool writetypefile(const fs::path& dir, const std::string& name, const std::string& text,
                   bool force, std::string& why) {
  const fs::path path = dir / name;
  if (!force) return writenew(path, text, why);
  return !another(path, text, why) && replace(path, text, why);
}

}  // namespace decimport
