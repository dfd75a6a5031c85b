#pragma once
// Where the setup and context files live: for an installed program (make install, the
// package) in the user's configuration folder, for every user and root too, so that no
// setup lands among the system's programs; for a copy outside an install beside it
// when its folder can be written (the build folder, a copy on a stick), otherwise in
// the configuration folder too.
#include <string>

struct FilePlace {
  std::string readname;    // the file read at start
  std::string savename;    // where a save goes
  std::string folder;      // the folder that holds savename
  bool beside = true;      // savename is beside the program
  bool installed = false;  // the program is an installed one
};

// What kind of copy of the program runs.
enum class Copy { installed, writable, readonly };

// The place of the file named by the program path with ext (see filename). An
// installed copy reads and saves it in configfolder under the same name. A copy whose
// folder cannot be written saves it there, and reads a file there in preference to one
// still beside the program. Without a configfolder the file stays beside.
FilePlace fileplace(const std::string& programpath, const char* ext, Copy copy,
                    const std::string& configfolder);
// The same, with the platform telling what kind of copy runs and naming the
// configuration folder.
FilePlace fileplace(const std::string& programpath, const char* ext);

// Creates the configuration folder when the save goes there (on the first save).
// False with the reason in why.
bool preparesave(const FilePlace& place, std::string& why);
