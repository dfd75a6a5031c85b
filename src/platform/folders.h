#pragma once
// The folders that the program's own files may live in: the program's folder and the
// user's configuration folder.
#include <string>

namespace platform {

// The folder that holds path: "." for a bare name, "/" for a name in the root.
std::string folderof(const std::string& path);

// True when folder holds an installed program (make install, the package): the
// install put the program's documentation beside the bin folder, in share/doc/vurida.
bool installedat(const std::string& folder);

// True when this process may create and replace files in folder.
bool canwrite(const std::string& folder);

// $XDG_CONFIG_HOME/vurida, or ~/.config/vurida when that is unset, empty or relative;
// empty when no home folder is known either.
std::string configfolder();

// Creates folder and the folders above it that are missing (private to the user, as
// configuration folders are). False with the reason in why.
bool makefolders(const std::string& folder, std::string& why);

}  // namespace platform
