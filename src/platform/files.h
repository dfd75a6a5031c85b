#pragma once
// Files named by a person or found in a folder listing, and saving files whole.
#include <cstdio>
#include <functional>
#include <string>

namespace platform {

// Opens name for reading, or nullptr unless it is an ordinary file (a symlink to one
// counts). The open itself never waits, so a FIFO or a device named by mistake is
// refused at once instead of stalling the console.
std::FILE* openordinary(const std::string& name);

// Saves a file whole: write fills a temporary file in the target's folder, which
// then replaces the target by a rename, so the old file stays whole until the new one
// is complete. A name that is a symlink saves into the file that it points to (the
// link stays a link); the new file keeps the old one's permissions, or gets 0666 less
// the umask when there was none. A target that is no ordinary file is left alone.
// False, with the step and its reason in why, when the file was not saved.
bool savefile(const std::string& name, const std::function<bool(std::FILE*)>& write,
              std::string& why);

}  // namespace platform
