#pragma once
// The operator's JMRI roster, read and never written: the index roster.xml for names,
// addresses and function labels, and each locomotive's own file in roster/ for the CV
// values DecoderPro stored. JMRI owns the folder and may rewrite it at any time.
#include <map>
#include <string>
#include <vector>

namespace roster {

// A labelled function: momentary ones (lockable="false") act while held.
struct Function {
  std::string label;  // UTF-8
  bool lockable = true;
};

struct Entry {
  std::string id;        // the name shown everywhere, UTF-8
  std::string filename;  // in roster/, as the index names it
  int address = -1;      // -1: none given
  bool longaddress = false;
  std::string protocol = "dcc_short";  // dcc_short, dcc_long, dcc, or another system's
  std::string decodermodel, decoderfamily;
  bool haslabels = false;             // a <functionlabels> element with a label
  std::map<int, Function> functions;  // by number, only those labelled
};

// What the index holds, with what could not be used of it.
struct Roster {
  std::string folder;  // the folder that holds roster.xml
  std::vector<Entry> entries;
};

// The folder of a roster given as roster.xml or as the folder that holds it.
std::string folderof(const std::string& given);

// Reads the index of the roster given (roster.xml or its folder). False, with the
// reason in why, when it cannot be read or is no roster.
bool readindex(const std::string& given, Roster& out, std::string& why);

// The CV values of one entry's own file: plain CVs as stored, indexed ones counted.
struct Values {
  std::vector<std::pair<int, int>> cvs;  // number, value, in the file's order
  int indexed = 0;                       // dotted names and 2.x indexed values
  int skipped = 0;                       // plain ones out of range
};

// Reads roster/<filename> of the entry. False, with the reason, when it is missing or
// does not parse.
bool readvalues(const Roster& r, const Entry& e, Values& out, std::string& why);

// Why an entry cannot be driven from this console (short addresses 1-127 only), or ""
// when it can.
std::string unusable(const Entry& e);

}  // namespace roster
