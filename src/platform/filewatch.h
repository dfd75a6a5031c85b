#pragma once
// Tells when a file of a folder was written whole, created, replaced or removed, so
// that a file that another program owns (a JMRI roster) is read again only when it
// changed. The watch is a descriptor that the console's waits wake for.
#include <string>

namespace platform {

class FileWatch {
 public:
  FileWatch() = default;
  ~FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  // Watches the file name in folder. False, with the reason, when it cannot.
  bool watch(const std::string& folder, const std::string& name, std::string& why);
  // The descriptor that becomes readable when something happened in the folder; -1
  // when nothing is watched.
  int fd() const { return fd_; }
  // Takes what happened since the last call, without waiting: true when the file was
  // among it.
  bool changed();

 private:
  int fd_ = -1;
  std::string name_;
};

}  // namespace platform
