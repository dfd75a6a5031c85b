// vurida-dec: decoder type files for vurida from JMRI decoder description files.
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "decimport/options.h"
#include "decimport/rosterfiles.h"
#include "decimport/run.h"

int main(int argc, char** argv) {
  // Each family's documents are freed before the next one is read: the memory is kept
  // for it, rather than handed back and faulted in again page by page.
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  decimport::Options o;
  std::string why;
  if (!decimport::parseoptions(argc, argv, o, why)) {
    std::fprintf(stderr, "vurida-dec: %s\n%s\n", why.c_str(), decimport::usage);
    return 2;
  }
  if (o.help) {
    std::printf("%s\n\n%s", decimport::usage, decimport::help);
    return 0;
  }
  if (o.version) {
    std::printf("vurida-dec %s\n", VURIDA_VERSION);
    return 0;
  }
  if (!o.roster.empty()) {
    const int status = decimport::writeroster(o, std::cout, std::cerr);
    if (o.files.empty()) return status;
    return std::max(status, decimport::run(o, std::cout, std::cerr));
  }
  return decimport::run(o, std::cout, std::cerr);
}
