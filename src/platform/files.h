#pragma once
// Files named by a person or found in a folder listing.
#include <cstdio>
#include <string>

namespace platform {

// Opens name for reading, or nullptr unless it is an ordinary file (a symlink to one
// counts). The open itself never waits, so a FIFO or a device named by mistake is
// refused at once instead of stalling the console.
std::FILE* openordinary(const std::string& name);

}  // namespace platform
