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
  std::string name;                // the name line: the model's name, told apart
  std::map<int, std::string> cvs;  // CVs 1..lastcv (registers in "reg") and their texts, UTF-8
  int indexed = 0;                 // indexed CVs left out
  int unreachable = 0;             // CVs that register mode cannot reach, left out
  std::vector<int> outside;        // plain CVs outside 1..lastcv, left out
};

// The CVs that the variables applying to model cover. A CV that one variable covers is
// described by that variable's text; one that several share by the standard's name
// where it is a CV of the standard's bits, else by their texts joined with "/". A type
// in register mode lists the registers that reach its CVs.
CvList cvlist(const Family& family, const Model& model);

}  // namespace decimport
