#include "platform/filewatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

FileWatch::~FileWatch() {
  if (fd_ >= 0) close(fd_);
}

bool FileWatch::watch(const std::string& folder, const std::string& name, std::string& why) {
  if (fd_ < 0) fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // A file written in place is complete at its close; one written beside and renamed,
  // when it is moved in.
  constexpr uint32_t events = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE;
  if (fd_ < 0 || inotify_add_watch(fd_, folder.c_str(), events) < 0) {
    why = folder + ": " + std::strerror(errno);
    return false;
  }
  name_ = name;
  return true;
}

bool FileWatch::changed() {
  bool mine = false;
  alignas(inotify_event) char buf[4096];
  for (ssize_t n; fd_ >= 0 && (n = read(fd_, buf, sizeof buf)) > 0;) {
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      if (e->len > 0 && name_ == e->name) mine = true;
      if (e->mask & IN_Q_OVERFLOW) mine = true;  // events lost: it may be among them
      at += ssize_t(sizeof(inotify_event) + e->len);
    }
  }
  return mine;
}

}  // namespace platform
