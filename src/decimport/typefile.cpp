#include "decimport/typefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/screen.h"

namespace decimport {

namespace fs = std::filesystem;

namespace {

constexpr char32_t invalid = 0xFFFD;

// The next code point of UTF-8 text at i, moving i past it; a broken sequence is one
// invalid code point per byte.
char32_t nextcodepoint(const std::string& s, size_t& i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b = byte(i++);
  if (b < 0x80) return b;
  const int more = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
  if (more < 0 || b > 0xF4 || i + size_t(more) > s.size()) return invalid;
  char32_t cp = b & (0x3F >> more);
  for (int k = 0; k < more; ++k) {
    if ((byte(i + size_t(k)) & 0xC0) != 0x80) return invalid;
    cp = (cp << 6) | (byte(i + size_t(k)) & 0x3F);
  }
  i += size_t(more);
  return cp;
}

// Typography that code page 437 lacks, as the plain characters it stands for.
char plainform(char32_t cp) {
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

char cp437char(char32_t cp) {
  if (cp < 0x20 || cp == 0x7F) return ' ';
  if (cp < 0x80) return char(cp);
  const int b = platform::cp437byte(cp);
  return b >= 0 ? char(b) : plainform(cp);
}

std::string cut(const std::string& s, size_t n) { return s.substr(0, std::min(n, s.size())); }

bool keptinname(char32_t cp) {
  return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9') ||
         cp == '-' || cp == '_';
}

std::string errnotext() { return std::strerror(errno); }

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
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    why = errno == EEXIST ? "exists already (--force replaces it)" : errnotext();
    return false;
  }
  bool ok = writeall(fd, text);
  if (!ok) why = errnotext();
  if (::close(fd) != 0 && ok) {
    why = errnotext();
    ok = false;
  }
  if (!ok) ::unlink(path.c_str());
  return ok;
}

// A temporary file beside the target renamed over it, so that the old file stays
// whole until the new one is.
bool replace(fs::path path, const std::string& text, std::string& why) {
  std::error_code ec;
  if (fs::is_symlink(path, ec) && fs::exists(path, ec)) path = fs::canonical(path, ec);
  mode_t mode = 0666;
  if (struct stat st; ::stat(path.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode &= ~mask;
  }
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
  std::string text;
  if (!list.mode.empty()) text += "*" + list.mode + "\r\n";
  std::string name = cut(tocp437(list.name), namelength);
  // Without a mode line, a name that began with '*' would be taken for one.
  if (list.mode.empty()) name.erase(0, name.find_first_not_of('*'));
  text += name + "\r\n";
  for (const auto& [cv, description] : list.cvs) {
    const std::string d = cut(tocp437(description), descriptionlength);
    text += std::to_string(cv) + (d.empty() ? "" : " " + d) + "\r\n";
  }
  return text;
}

std::string typefilename(const std::string& model, const std::set<std::string>& taken) {
  constexpr std::string_view extension = ".DEC";
  std::string base;
  for (size_t i = 0; i < model.size();) {
    const char32_t cp = nextcodepoint(model, i);
    base += keptinname(cp) ? char(cp) : '_';
  }
  const size_t room = filenamelength - extension.size();
  std::string name = cut(base, room) + std::string(extension);
  for (int n = 2; taken.count(name); ++n) {
    const std::string suffix = "_" + std::to_string(n);
    name = cut(base, room - suffix.size()) + suffix + std::string(extension);
  }
  return name;
}

bool writetypefile(const fs::path& dir, const std::string& name, const std::string& text,
                   bool force, std::string& why) {
  const fs::path path = dir / name;
  return force ? replace(path, text, why) : writenew(path, text, why);
}

}  // namespace decimport
