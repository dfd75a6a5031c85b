#pragma once
// One run of vurida-dec over its files.
#include <ostream>

#include "decimport/options.h"

namespace decimport {

// Lists or writes the models of every file of o: the lines written go to out, warnings
// and errors to err. The exit status: 0, or 1 when a file or a model failed.
int run(const Options& o, std::ostream& out, std::ostream& err);

}  // namespace decimport
