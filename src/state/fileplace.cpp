/*
 * Decides where a file is read from and where it is saved, then readies the folder for saving. The
 * short form finds out the kind of copy and hands it to the long one, whose FilePlace preparesave
 * needs before a save.
 */
#include "state/fileplace.h"

#include <filesystem>

#include "platform/folders.h"
#include "state/setupfile.h"

namespace fs = std::filesystem;

FilePlace fileplace(const std::string& programpath, const char* ext, Copy copy,
                    const std::string& configfolder) {
  FilePlace place;
  const std::string beside = filename(programpath, ext);
  place.readname = place.savename = beside;
  place.folder = platform::folderof(beside);
  place.installed = copy == Copy::installed;
  if (copy == Copy::writable || configfolder.empty()) return place;
  place.savename = configfolder + "/" + fs::path(beside).filename().string();
  place.folder = configfolder;
  place.beside = false;
  std::error_code error;
  // A read-only copy keeps reading the file beside the program until one exists in the
  // configuration folder. With the error argument a failed lookup counts as absent and does not
  // throw.
  if (place.installed || fs::exists(place.savename, error)) place.readname = place.savename;
  return place;
}

FilePlace fileplace(const std::string& programpath, const char* ext) {
  const std::string folder = platform::folderof(programpath);
  const Copy copy = platform::installedat(folder) ? Copy::installed
                    : platform::canwrite(folder)  ? Copy::writable
                                                  : Copy::readonly;
  return fileplace(programpath, ext, copy, platform::configfolder());
}

bool preparesave(const FilePlace& place, std::string& why) {
  if (place.beside || platform::makefolders(place.folder, why)) return true;
  why = "setup file " + place.savename + " not saved: " + why;
  return false;
}
