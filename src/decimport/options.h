#pragma once
// The command line of vurida-dec.
#include <set>
#include <string>
#include <vector>

namespace decimport {

struct Options {
  std::string lib;               // the folder that holds decoders/; found from each file when empty
  std::set<std::string> models;  // --model: only these models are written
  std::string out = ".";
  bool list = false;
  bool force = false;
  bool all = false;    // also the models marked show="no"
  bool split = false;  // types of more CVs than service mode's table shows in parts
  bool help = false;
  bool version = false;
  std::string roster;  // --roster: CV value files of a JMRI roster's locomotives
  std::vector<std::string> files;
};

extern const char* const usage;
extern const char* const help;

// False with the reason in why for an unknown option, a missing value or no file (a
// --roster needs none).
bool parseoptions(int argc, char** argv, Options& o, std::string& why);

}  // namespace decimport
