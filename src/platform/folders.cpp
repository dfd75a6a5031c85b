/*
 * Works out folder paths from strings, the environment and the file system, and creates missing
 * folders. The configuration folder builds on an absolute XDG_CONFIG_HOME, else on the home
 * folder. An empty string stands for an unknown folder and is passed up to the caller.
 */
#include "platform/folders.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

// An absolute path from the environment, or empty.
std::string absolutevar(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && v[0] == '/' ? std::string(v) : std::string();
}

std::string homefolder() {
  std::string home = absolutevar("HOME");
  if (!home.empty()) return home;
  // Without an absolute HOME, the password database entry of the real user decides.
  const passwd* pw = getpwuid(getuid());
  return pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] == '/' ? pw->pw_dir : "";
}

}  // namespace

std::string folderof(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool installedat(const std::string& folder) {
  struct stat st;
  const std::string doc = folder + "/../share/doc/vurida";
  return stat(doc.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool canwrite(const std::string& folder) {
  // The effective identity decides, as it does for the save itself; a folder on a
  // read-only mount answers no even to root.
  return faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

std::string configfolder() {
  std::string base = absolutevar("XDG_CONFIG_HOME");
  if (base.empty()) {
    const std::string home = homefolder();
    if (home.empty()) return "";
    base = home + "/.config";
  }
  return base + "/vurida";
}

bool makefolders(const std::string& folder, std::string& why) {
  // The search starts at 1 to skip a leading slash: "/a/b" makes "/a", then, with end at npos, the
  // whole "/a/b", and stops.
  for (size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
    const std::string part = folder.substr(0, end);
    if (!part.empty() && mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      why = "cannot create " + part + ": " + std::strerror(errno);
      return false;
    }
    if (end == std::string::npos) break;
  }
  struct stat st;
  // mkdir also answers EEXIST for a plain file of that name, so the result is checked; stat
  // follows links, so a symlink to a folder passes.
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    why = folder + " is not a folder";
    return false;
  }
  return true;
}

}  // namespace platform
