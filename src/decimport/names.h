#pragma once
// The names of the decoders of one run: name lines and file names that tell them apart
// and do not depend on the order in which the files were given.
#include <string>
#include <vector>

#include "decimport/family.h"

namespace decimport {

struct Decoder {
  const Family* family;
  const Model* model;
  std::string file;  // the decoder file, where it really is
  size_t parts = 1;  // the type files it is written in
};

struct DecoderName {
  std::string line;  // the name line, UTF-8, at most namelength characters
  std::string base;  // the file name without ".DEC", not yet cut
  std::string tag;   // "" or "_2", "_3"...: what sets it apart from a base that meets it
  std::vector<std::string> lines, files;  // of each part: " 1/3" and "_1of3" added
};

// One name for each decoder, in the same order. A model name that occurs once among
// decoders is the name; where it occurs more often the family (with its maker where
// the family names meet too) and the version range are added as far as they tell the
// decoders apart: "DP2X, Sound v10-12". What still meets is numbered in the order of
// the decoders' families, models and files, so that no two parts' name lines or file
// names meet once the part is added and the name cut to fit.
std::vector<DecoderName> namedecoders(const std::vector<Decoder>& decoders);

}  // namespace decimport
