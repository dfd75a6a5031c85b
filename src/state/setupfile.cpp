#include "state/setupfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/files.h"
#include "state/image.h"
#include "state/tables.h"

namespace {

constexpr size_t locosat = 0;
constexpr size_t throttleat = locosat + NLOCOS * trinfosize;
constexpr size_t configat = throttleat + NTHROTTLES * thinfosize;
static_assert(configat + configsize == setupsize);

// The setup file's image of locos, throttle and c, back to back.
void packsetup(uint8_t* image) {
  for (int i = 0; i < NLOCOS; ++i) pack(locos[i], image + locosat + i * trinfosize);
  for (int i = 0; i < NTHROTTLES; ++i) pack(throttle[i], image + throttleat + i * thinfosize);
  pack(c, image + configat);
}

void unpacksetup(const uint8_t* image) {
  for (int i = 0; i < NLOCOS; ++i) unpack(image + locosat + i * trinfosize, locos[i]);
  for (int i = 0; i < NTHROTTLES; ++i) unpack(image + throttleat + i * thinfosize, throttle[i]);
  unpack(image + configat, c);
}

// The directory that holds path, for syncing its entry.
std::string directoryof(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Creates a new file beside target with a name no other file has; -1 on failure.
int createtemp(const std::string& target, std::string& name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = target + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(attempt);
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool writeall(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Writes the whole image to fd and closes it; false (errno set) when any step failed.
bool writeandclose(int fd, const uint8_t* image) {
  const bool written = writeall(fd, image, setupsize) && fsync(fd) == 0;
  const int error = errno;
  const bool closed = close(fd) == 0;
  if (!written) errno = error;
  return written && closed;
}

// Removes the temporary file, keeping the errno of the failure.
void discard(const std::string& temp) {
  const int error = errno;
  unlink(temp.c_str());
  errno = error;
}

bool failed(std::string& why, const std::string& cfgname, const char* step) {
  why = "setup file " + cfgname + " not saved: " + step + ": " + std::strerror(errno);
  return false;
}

// One trigger line: loco, step, direction, function number, as stored in fx.
fx parsetrigger(const char* line) {
  int loco = 0, spd = 0, dir = 0, func = 0;
  std::sscanf(line, "%d %d %d %d", &loco, &spd, &dir, &func);
  fx f;
  f.loco = static_cast<int16_t>(loco);
  f.spd = static_cast<int16_t>(spd);
  f.dir = static_cast<int16_t>(dir);
  f.func = static_cast<int16_t>(func);
  if (f.spd != 0) f.spd = static_cast<int16_t>(f.spd + 3);
  f.func = static_cast<int16_t>(f.func - 1);
  return f;
}

}  // namespace

std::string filename(const std::string& programpath, const char* ext) {
  const size_t at = programpath.find(".EXE");
  if (at == std::string::npos) return programpath + ext;
  return programpath.substr(0, at) + ext;
}

void loadsetup(const std::string& cfgname) {
  std::FILE* f = platform::openordinary(cfgname);
  if (f == nullptr) return;
  uint8_t image[setupsize];
  packsetup(image);  // what the file does not reach keeps its value
  std::fread(image, 1, setupsize, f);
  const bool unreadable = std::ferror(f) != 0;
  std::fclose(f);
  if (!unreadable) unpacksetup(image);
}

bool savesetup(const std::string& cfgname, std::string& why) {
  uint8_t image[setupsize];
  packsetup(image);
  std::string temp;
  const int fd = createtemp(cfgname, temp);
  if (fd < 0) return failed(why, cfgname, "create");
  if (!writeandclose(fd, image)) {
    discard(temp);
    return failed(why, cfgname, "write");
  }
  if (std::rename(temp.c_str(), cfgname.c_str()) != 0) {
    discard(temp);
    return failed(why, cfgname, "rename");
  }
  // Make the new name durable too; the file is saved either way.
  const int dir = open(directoryof(cfgname).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

void loadcontext(const std::string& ctxname) {
  numfx = 0;
  std::FILE* f = platform::openordinary(ctxname);
  if (f == nullptr) return;
  char line[80];  // a longer line comes in pieces of 79 characters, each a line
  if (std::fgets(line, sizeof line, f) != nullptr) {  // the heading
    while (numfx < NFX && std::fgets(line, sizeof line, f) != nullptr)
      sfx[numfx++] = parsetrigger(line);
  }
  std::fclose(f);
}
