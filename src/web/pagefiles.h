#pragma once
// The page's files (HTML, style, script), built into the program so that an installed
// copy serves the page that came with it.
#include <string>

namespace web {

struct PageFile {
  const char* path;  // as a browser asks for it; "/" is the page itself
  const char* type;  // its content type
  std::string body;
};

// The file at uri, or null.
const PageFile* pagefile(const std::string& uri);

}  // namespace web
