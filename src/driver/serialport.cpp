/*
 * Opens a serial device and sorts a failure into one that trying again cannot cure and one that
 * may pass.
 */
#include "driver/serialport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace station {

int openport(const std::string& path, std::string& why, bool& lasting) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    // Other errors, such as EBUSY, leave lasting false, so the caller may try again.
    lasting = error == ENOENT || error == ENOTDIR || error == EACCES || error == EPERM ||
              error == ENXIO || error == ENODEV || error == EISDIR;
    why = path + ": " + std::strerror(error);
    return -1;
  }
  if (!isatty(fd)) {
    ::close(fd);
    lasting = true;
    why = path + ": not a serial device";
    return -1;
  }
  lasting = false;
  return fd;
}

}  // namespace station
