#pragma once
// vurida-dec --roster: a CV value file for each locomotive of the operator's JMRI
// roster that the console can drive, with the CV values DecoderPro stored, so that
// service mode's Open and Load take them without reading the decoder again.
#include <ostream>
#include <string>

#include "decimport/options.h"
#include "roster/roster.h"

namespace decimport {

// The text of one locomotive's CV value file: the name line (its decoder model, else
// its name) and one line per plain CV in ascending order, CR LF line ends, as service
// mode saves such a file.
std::string cvtext(const roster::Entry& e, const roster::Values& v);

// Writes the files of o.roster into o.out: what was written goes to out, what was left
// out and why to err. The exit status: 0, or 1 when the roster or a file failed.
int writeroster(const Options& o, std::ostream& out, std::ostream& err);

}  // namespace decimport
