#pragma once
// The decoder family of a JMRI decoder file: its models, the programming mode it asks
// for, and the CVs that each of its variables covers.
#include <filesystem>
#include <pugixml.hpp>
#include <string>
#include <vector>

namespace decimport {

// The models that an include or exclude list names, from a variable or an element
// around it.
struct Limit {
  std::vector<std::string> include, exclude;
};

// One plain CV that a variable covers, with the text that the variable gives it.
struct Covered {
  int cv;
  std::string text;
};

struct Variable {
  std::vector<Covered> cvs;
  std::vector<std::string> indexed;  // CVs behind the index pages of CV 31/32, by name
  std::vector<Limit> limits;

  bool appliesto(const std::string& model) const;
};

struct Family {
  std::string name, mfg;
  std::vector<std::string> models;
  std::string mode;  // "dir", "pag", "reg", or empty when the file names none
  std::vector<Variable> variables;
};

// Reads the family from a decoder file's document, includes already followed. False,
// with the reason in why, when it is not a JMRI decoder file. Variables that name no
// usable CV are passed over with a line in warnings.
bool readfamily(const pugi::xml_document& doc, Family& family, std::vector<std::string>& warnings,
                std::string& why);

// Reads and parses file, follows its includes (web addresses onto lib, or onto the
// library found above file when lib is empty) and reads its family.
bool loadfamily(const std::filesystem::path& file, const std::filesystem::path& lib, Family& family,
                std::vector<std::string>& warnings, std::string& why);

}  // namespace decimport
