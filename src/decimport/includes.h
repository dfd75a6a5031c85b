#pragma once
// XML files of the decoder library read with their xi:includes followed: the web
// addresses of the library map onto the local copy, relative ones onto the including
// file's folder.
#include <filesystem>
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <vector>

namespace decimport {

// The file that an include names, or the reason (why) it is not followed.
struct IncludeTarget {
  std::filesystem::path file;
  std::string why;
};

// Where href points when written in the file `from`, with `lib` the folder that holds
// decoders/ (empty when none is known) and `root` the folder that a relative href cannot
// leave.
IncludeTarget resolvehref(const std::string& href, const std::filesystem::path& from,
                          const std::filesystem::path& lib, const std::filesystem::path& root);

// Whether file lies inside the folder root, taken lexically.
bool within(const std::filesystem::path& file, const std::filesystem::path& root);

// The nearest folder above file that holds a decoders folder, or an empty path.
std::filesystem::path findlibrary(const std::filesystem::path& file);

// Reads an XML file whole; false with the reason in why when it cannot be read or is
// not well-formed XML.
bool parsexml(const std::filesystem::path& file, pugi::xml_document& doc, std::string& why);

// The files of the library as one run meets them: each path taken to where it really
// is, each part read and each library found once, however many families include them.
class LibraryFiles {
 public:
  // Where a file really is, so that two ways to the same file are one and a link cannot
  // lead out of the root.
  const std::filesystem::path& real(const std::filesystem::path& file);
  // Parses a file from its text, read at the first call; false with the reason in why.
  bool parse(const std::filesystem::path& file, pugi::xml_document& doc, std::string& why);
  // findlibrary, once per folder.
  const std::filesystem::path& library(const std::filesystem::path& file);

 private:
  struct Text {
    std::string bytes, why;  // the contents, or why it could not be read
  };
  std::map<std::filesystem::path, std::filesystem::path> real_, folders_, libraries_;
  std::map<std::filesystem::path, Text> texts_;
};

// Replaces xi:include elements by the root element of what they include, with the
// includes of that in turn followed. Each included file is expanded once per Includes. No
// include leaves the library, or the folder of the file given when there is none.
class Includes {
 public:
  Includes(std::filesystem::path lib, LibraryFiles& files) : lib_(std::move(lib)), files_(files) {}
  explicit Includes(std::filesystem::path lib)
      : lib_(std::move(lib)), own_(std::make_unique<LibraryFiles>()), files_(*own_) {}

  // Follows the includes inside node, which belongs to the file `from`; an include of
  // that file itself, met anywhere below, is a loop.
  void expand(pugi::xml_node node, const std::filesystem::path& from);
  // What could not be included, one line each: "FILE: include HREF: reason".
  const std::vector<std::string>& warnings() const { return warnings_; }

 private:
  struct Part {
    pugi::xml_document doc;
    bool expanding = false;  // its own includes are being followed: a loop
    std::string why;         // it could not be read
    size_t nodes = 0;        // in it, its includes followed
  };
  const Part* part(const std::filesystem::path& file);
  void expandbelow(pugi::xml_node node, const std::filesystem::path& from);
  void include(pugi::xml_node inc, const std::filesystem::path& from);

  std::filesystem::path lib_;
  std::unique_ptr<LibraryFiles> own_;  // when no run shares its files
  LibraryFiles& files_;
  std::filesystem::path top_;   // the file that expand was given, where it really is
  std::filesystem::path root_;  // the folder no include leaves
  std::map<std::filesystem::path, std::unique_ptr<Part>> parts_;
  std::vector<std::string> warnings_;
  size_t copied_ = 0;  // nodes copied in by all includes so far
};

}  // namespace decimport
