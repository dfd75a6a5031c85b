#include "web/pagefiles.h"

#include <iterator>

namespace web {

const PageFile* pagefile(const std::string& uri) {
  // Made at build time from the files in page/.
  static const PageFile files[] = {
#include "web/pagedata.inc"
  };
  for (const PageFile& f : files)
    if (uri == f.path) return &f;
  return nullptr;
}

}  // namespace web
