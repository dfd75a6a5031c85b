/*
 * Holds the process-wide state behind the platform calls: the installed services, the stop flag
 * and the diagnostics under their lock. install() copies pointers only, so the services must
 * outlive their use through current(). A stop is just a flag until code that calls checkstop()
 * throws.
 */
#include "platform/platform.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <mutex>

#include "platform/waiters.h"

namespace platform {

namespace {

Platform installed;
// Set from signal handlers, so it must be lock-free.
std::atomic<bool> stopflag{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// The first diagnostics are kept, the rest only counted: a source that goes wrong
// over and over (a flood of bad control lines) must not fill the memory.
constexpr size_t KEPT = 100;
std::mutex diagnosticslock;
std::vector<std::string> kept;
size_t dropped = 0;

// The size test keeps the start iterator inside name: "A.DAT" with ".dat" compares from index 1.
// The uint8_t casts matter because tolower is undefined for negative char values.
bool endswithnocase(const std::string& name, const std::string& suffix) {
  if (name.size() < suffix.size()) return false;
  return std::equal(
      suffix.begin(), suffix.end(), name.end() - long(suffix.size()),
      [](char a, char b) { return std::tolower(uint8_t(a)) == std::tolower(uint8_t(b)); });
}

}  // namespace

void install(const Platform& p) { installed = p; }
Platform& current() { return installed; }

void requeststop() {
  // Set before the wake, so that the wait it ends finds the flag.
  stopflag.store(true);
  wake();
}
bool stoprequested() { return stopflag.load(); }
void checkstop() {
  if (stoprequested()) throw StopRequest{};
}

void diagnostic(const std::string& text) {
  std::lock_guard lock(diagnosticslock);
  if (kept.size() < KEPT)
    kept.push_back(text);
  else
    ++dropped;
}

std::vector<std::string> diagnostics() {
  std::lock_guard lock(diagnosticslock);
  std::vector<std::string> all = kept;
  // Added to the copy only: 103 messages give 100 texts and "... and 3 more".
  if (dropped) all.push_back("... and " + std::to_string(dropped) + " more");
  return all;
}

std::string programpath() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
}

std::vector<std::string> findfiles(const std::string& suffix) {
  std::vector<std::string> names;
  std::error_code error;
  // A directory that cannot be opened gives an empty loop.
  for (const auto& entry : std::filesystem::directory_iterator(".", error)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with('.') || !endswithnocase(name, suffix)) continue;
    std::error_code typeerror;
    if (entry.is_regular_file(typeerror)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace platform
