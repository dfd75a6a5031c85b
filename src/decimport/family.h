#pragma once
// The decoder family of a JMRI decoder file: its models, the programming mode it asks
// for, and the CVs that each of its variables covers.
#include <filesystem>
#include <pugixml.hpp>
#include <string>
#include <vector>

namespace decimport {

class LibraryFiles;

// One plain CV that a variable covers, with the text that the variable gives it.
struct Covered {
  int cv;
  std::string text;
};

struct Model {
  std::string name;
  std::vector<std::string> productids;  // its productID, a comma list
  int numfns = -1, numouts = -1;        // -1 when the model gives no number
  bool shown = true;                    // false for show="no": superseded
  std::string versions;                 // "10-12", "10+", "-12" or empty
};

struct Family;

struct Variable {
  std::vector<Covered> cvs;
  std::vector<std::string> indexed;  // CVs behind the index pages of CV 31/32, by name
  // Joined with those of the <variables> elements around it.
  std::vector<std::string> include, exclude;
  int minfn = -1, minout = -1;  // -1 when not limited

  bool appliesto(const Family& family, const Model& model) const;
};

struct Family {
  std::string name, mfg;
  std::vector<Model> models;
  // "dir", "pag" or "reg": the first of them the decoder takes; empty when it takes none
  // on the programming track.
  std::string mode;
  std::vector<Variable> variables;
};

// Reads the family from a decoder file's document, includes already followed. False,
// with the reason in why, when it is not a JMRI decoder file. Variables that name no
// usable CV are passed over with a line in warnings.
bool readfamily(const pugi::xml_document& doc, Family& family, std::vector<std::string>& warnings,
                std::string& why);

// Reads and parses file, follows its includes (web addresses onto lib, or onto the
// library found above file when lib is empty) and reads its family. The families of one
// run share their library's files, each read once.
bool loadfamily(const std::filesystem::path& file, const std::filesystem::path& lib,
                LibraryFiles& files, Family& family, std::vector<std::string>& warnings,
                std::string& why);
bool loadfamily(const std::filesystem::path& file, const std::filesystem::path& lib, Family& family,
                std::vector<std::string>& warnings, std::string& why);

}  // namespace decimport
