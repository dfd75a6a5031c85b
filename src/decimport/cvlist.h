#pragma once
// The CVs of one decoder model, each once, with the text that says what it holds.
#include <map>
#include <string>
#include <vector>

#include "decimport/family.h"

namespace decimport {

constexpr int lastcv = 1023;  // the highest CV that vurida's tables hold

struct CvList {
  std::string mode;                // as in Family
  std::string name;                // the model's name
  std::map<int, std::string> cvs;  // CVs 1..lastcv and their descriptions, in UTF-8
  int indexed = 0;                 // indexed CVs left out
  std::vector<int> outside;        // plain CVs outside 1..lastcv, left out
};

// The CVs that the variables applying to model cover. A CV that one variable covers is
// described by that variable's text; one that several share by its standard name, or
// where the standard names none by their texts joined with "/".
CvList cvlist(const Family& family, const std::string& model);

// The name that the NMRA standard gives a CV, or an empty text.
std::string standardname(int cv);

}  // namespace decimport
