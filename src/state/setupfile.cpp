/*
 * Moves the global tables to and from disk. The setup goes through one image in memory, which is
 * filled from the tables before both loading and saving; the context file is text, parsed line by
 * line into sfx.
 */
#include "state/setupfile.h"

#include <cstdint>
#include <cstdio>

#include "platform/files.h"
#include "state/image.h"
#include "state/tables.h"

namespace {

constexpr size_t locosat = 0;
// 128 locos of 12 bytes end at 1536, 9 throttles of 30 at 1806, and 16 bytes of settings at 1822,
// which the assertion holds to setupsize.
constexpr size_t throttleat = locosat + NLOCOS * trinfosize;
constexpr size_t configat = throttleat + NTHROTTLES * thinfosize;
static_assert(configat + configsize == setupsize);

// The setup file's image of locos, throttle and c, back to back.
void packsetup(uint8_t* image) {
  for (int i = 0; i < NLOCOS; ++i) pack(locos[i], image + locosat + i * trinfosize);
  for (int i = 0; i < NTHROTTLES; ++i) pack(throttle[i], image + throttleat + i * thinfosize);
  pack(c, image + configat);
}

void unpacksetup(const uint8_t* image) {
  for (int i = 0; i < NLOCOS; ++i) unpack(image + locosat + i * trinfosize, locos[i]);
  for (int i = 0; i < NTHROTTLES; ++i) unpack(image + throttleat + i * thinfosize, throttle[i]);
  unpack(image + configat, c);
}

// One trigger line: loco, step, direction, function number, as stored in fx.
fx parsetrigger(const char* line) {
  int loco = 0, spd = 0, dir = 0, func = 0;
  // Numbers that the line lacks stay 0, so a blank line still makes a trigger, with func -1.
  std::sscanf(line, "%d %d %d %d", &loco, &spd, &dir, &func);
  fx f;
  f.loco = static_cast<int16_t>(loco);
  f.spd = static_cast<int16_t>(spd);
  f.dir = static_cast<int16_t>(dir);
  f.func = static_cast<int16_t>(func);
  // Steps become speed codes: step 1 is stored as 4 and step 28 as 31, while 0 stays 0 for stop.
  // Function numbers go down by one, so "3 5 1 2" is stored as 3, 8, 1, 1.
  if (f.spd != 0) f.spd = static_cast<int16_t>(f.spd + 3);
  f.func = static_cast<int16_t>(f.func - 1);
  return f;
}

}  // namespace

std::string filename(const std::string& programpath, const char* ext) {
  // The search is case-sensitive, and whatever follows the match is dropped too.
  const size_t at = programpath.find(".EXE");
  if (at == std::string::npos) return programpath + ext;
  return programpath.substr(0, at) + ext;
}

void loadsetup(const std::string& cfgname) {
  std::FILE* f = platform::openordinary(cfgname);
  if (f == nullptr) return;
  uint8_t image[setupsize];
  packsetup(image);  // what the file does not reach keeps its value
  // A short file is accepted, but a read error discards the whole image, so the tables are never
  // filled from a failed read.
  const bool unreadable = std::fread(image, 1, setupsize, f) < setupsize && std::ferror(f) != 0;
  std::fclose(f);
  if (!unreadable) unpacksetup(image);
}

bool savesetup(const std::string& cfgname, std::string& why) {
  uint8_t image[setupsize];
  packsetup(image);
  const auto write = [&image](std::FILE* f) {
    return std::fwrite(image, 1, setupsize, f) == setupsize;
  };
  if (platform::savefile(cfgname, write, why)) return true;
  why = "setup file " + cfgname + " not saved: " + why;
  return false;
}

void loadcontext(const std::string& ctxname) {
  // Cleared before the file is opened, so a failed open leaves no triggers from an earlier load.
  numfx = 0;
  std::FILE* f = platform::openordinary(ctxname);
  if (f == nullptr) return;
  char line[80];  // a longer line comes in pieces of 79 characters, each a line
  if (std::fgets(line, sizeof line, f) != nullptr) {  // the heading
    while (numfx < NFX && std::fgets(line, sizeof line, f) != nullptr)
      sfx[numfx++] = parsetrigger(line);
  }
  std::fclose(f);
}
