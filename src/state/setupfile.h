#pragma once
// The setup file (locos, throttle and c as 1822 bytes) and the context file
// (function triggers), beside the program.
#include <cstddef>
#include <string>

constexpr size_t setupsize = 1822;

// The program path with its first ".EXE" replaced by ext, or ext appended when it
// holds none.
std::string filename(const std::string& programpath, const char* ext);

// Fills the tables from the file as far as it reaches; a missing file, or a name that
// is no ordinary file, changes nothing.
void loadsetup(const std::string& cfgname);
// Writes all 1822 bytes as one file saved whole (platform::savefile).
// False (with the reason in why) when it could not be saved.
bool savesetup(const std::string& cfgname, std::string& why);

// Reads the triggers into sfx and numfx; a missing file, or no ordinary file, gives none.
void loadcontext(const std::string& ctxname);
