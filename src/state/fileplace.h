#pragma once
// Where the setup and context files live: beside the program when its folder can be
// written (the build folder, a copy on a stick), otherwise in the user's configuration
// folder, so that an installed program can keep its setup too.
#include <string>

struct FilePlace {
  std::string readname;  // the file read at start
  std::string savename;  // where a save goes
  std::string folder;    // the folder that holds savename
  bool beside = true;    // savename is beside the program
};

// The place of the file named by the program path with ext (see filename). When the
// program's folder cannot be written, saves go to configfolder under the same name,
// and a file there is read in preference to one still beside the program.
FilePlace fileplace(const std::string& programpath, const char* ext, bool besidewritable,
                    const std::string& configfolder);
// The same, with the platform telling whether the program's folder can be written and
// naming the configuration folder.
FilePlace fileplace(const std::string& programpath, const char* ext);

// Creates the configuration folder when the save goes there (on the first save).
// False with the reason in why.
bool preparesave(const FilePlace& place, std::string& why);
