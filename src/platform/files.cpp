#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/folders.h"
#include "platform/reserve.h"

namespace platform {

namespace {

constexpr int MAXLINKS = 40;  // as the kernel follows them

bool failed(std::string& why, const char* step, int error) {
  why = std::string(step) + ": " + std::strerror(error);
  return false;
}

// The file that name stands for: the end of its chain of symlinks (which need not
// exist yet), or name itself.
bool resolve(const std::string& name, std::string& target, std::string& why) {
  target = name;
  for (int hops = 0; hops < MAXLINKS; ++hops) {
    struct stat st;
    if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    std::string link(size_t(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = readlink(target.c_str(), link.data(), link.size());
    if (n < 0) return failed(why, "read link", errno);
    link.resize(size_t(n));
    target = link.starts_with('/') ? link : folderof(target) + "/" + link;
  }
  return failed(why, "follow links", ELOOP);
}

// The permissions of the file to replace, or those of a new file. A file that the
// user may not write is not replaced, as opening it for writing would fail: its write
// protection keeps it.
bool permissions(const std::string& target, mode_t& mode, std::string& why) {
  struct stat st;
  if (stat(target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      why = "not an ordinary file";
      return false;
    }
    if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
      return failed(why, "open", errno);
    mode = st.st_mode & 0777;
    return true;
  }
  if (errno != ENOENT) return failed(why, "stat", errno);
  const mode_t mask = umask(0);
  umask(mask);
  mode = 0666 & ~mask;
  return true;
}

// Creates a new file beside target with a name no other file has; -1 on failure.
int createtemp(const std::string& target, std::string& name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = target + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(attempt);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Fills the temporary file and makes its content durable; closes it either way.
bool fill(int fd, mode_t mode, const std::function<bool(std::FILE*)>& write, std::string& why) {
  std::FILE* f = fdopen(fd, "wb");
  if (!f) {
    const int error = errno;
    ::close(fd);
    return failed(why, "write", error);
  }
  errno = EIO;  // for a writer that fails without saying why
  const bool filled = fchmod(fd, mode) == 0 && write(f) && std::fflush(f) == 0 && fsync(fd) == 0;
  const int error = errno;
  const bool closed = std::fclose(f) == 0;
  return (filled && closed) || failed(why, "write", filled ? errno : error);
}

}  // namespace

std::FILE* openordinary(const std::string& name) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  std::FILE* f = nullptr;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0)
    f = fdopen(fd, "r");
  if (!f) ::close(fd);
  return f;
}

bool savefile(const std::string& name, const std::function<bool(std::FILE*)>& write,
              std::string& why) {
  std::string target, temp;
  mode_t mode = 0;
  if (!resolve(name, target, why) || !permissions(target, mode, why)) return false;
  int fd = createtemp(target, temp);
  // Out of descriptors (phones, say): the reserve is given for this save and taken
  // again after it.
  const bool reserved = fd < 0 && (errno == EMFILE || errno == ENFILE) && releasereserve();
  if (reserved) fd = createtemp(target, temp);
  const auto rereserve = [reserved](bool saved) {
    if (reserved) reservedescriptor();
    return saved;
  };
  if (fd < 0) return rereserve(failed(why, "create", errno));
  if (!fill(fd, mode, write, why)) {
    unlink(temp.c_str());
    return rereserve(false);
  }
  if (std::rename(temp.c_str(), target.c_str()) != 0) {
    const int error = errno;
    unlink(temp.c_str());
    return rereserve(failed(why, "rename", error));
  }
  // Make the new name durable too; the file is saved either way.
  const int folder = ::open(folderof(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    fsync(folder);
    ::close(folder);
  }
  return rereserve(true);
}

}  // namespace platform
