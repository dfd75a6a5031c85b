#include "web/pagefiles.h"

#include <iterator>

namespace web {

const PageFile* pagefile(const std::string& uri) {
  // Made at build time from the files in page/.
  static const PageFile files[] = {
#include "web/pagedata.inc"
  };
  const std::string path = uri == "/index.html" ? "/" : uri;  // the page by its file's name too
  for (const PageFile& f : files)
    if (path == f.path) return &f;
  return nullptr;
}

}  // namespace web
