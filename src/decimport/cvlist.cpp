#include "decimport/cvlist.h"

#include <algorithm>
#include <set>

namespace decimport {

namespace {

struct Named {
  int cv;
  const char* name;
};

// The configuration variables whose meaning the standard fixes, in its own words cut
// to what a type file keeps.
constexpr Named standardnames[] = {
    {1, "Primary Address"},
    {2, "Vstart"},
    {3, "Acceleration Rate"},
    {4, "Deceleration Rate"},
    {5, "Vhigh"},
    {6, "Vmid"},
    {7, "Manufacturer Version No."},
    {8, "Manufacturer ID"},
    {9, "Total PWM Period"},
    {10, "EMF Feedback Cutout"},
    {11, "Packet Time-Out Value"},
    {12, "Power Source Conversion"},
    {13, "Alternate Mode Fn. Status"},
    {14, "Alternate Mode Fn. 2 Status"},
    {15, "Decoder Lock"},
    {16, "Decoder Lock"},
    {17, "Extended Address"},
    {18, "Extended Address"},
    {19, "Consist Address"},
    {20, "Extended Consist Address"},
    {21, "Consist Functions F1-F8"},
    {22, "Consist Functions FL, F9-F12"},
    {23, "Acceleration Adjustment"},
    {24, "Deceleration Adjustment"},
    {25, "Speed Table/Mid-range Step"},
    {27, "Decoder Automatic Stopping"},
    {28, "Bi-Directional Communication"},
    {29, "Configuration Data #1"},
    {30, "Error Information"},
    {31, "Index High Byte"},
    {32, "Index Low Byte"},
    {33, "Output Location FL(f)"},
    {34, "Output Location FL(r)"},
    {65, "Kick Start"},
    {66, "Forward Trim"},
    {95, "Reverse Trim"},
    {105, "User Identifier #1"},
    {106, "User Identifier #2"},
};

// CVs 35..46 map the outputs of F1..F12; 67..94 are the 28 steps of the speed table.
constexpr int firstfunctionmap = 35, lastfunctionmap = 46;
constexpr int firstspeedstep = 67, lastspeedstep = 94;

std::string standardname(int cv) {
  if (cv >= firstfunctionmap && cv <= lastfunctionmap)
    return "Output Location F" + std::to_string(cv - firstfunctionmap + 1);
  if (cv >= firstspeedstep && cv <= lastspeedstep)
    return "Speed Table " + std::to_string(cv - firstspeedstep + 1);
  for (const Named& n : standardnames)
    if (n.cv == cv) return n.name;
  return "";
}

// The CVs whose standard meaning is a set of bits, each a setting of its own: a file
// that describes them by several variables describes the standard's settings. Any other
// CV that several variables share holds something the standard does not name there.
bool standardbits(int cv) {
  return cv == 13 || cv == 14 || cv == 21 || cv == 22 || (cv >= 27 && cv <= 30) ||
         (cv >= firstfunctionmap - 2 && cv <= lastfunctionmap);
}

// Variables without a text add none. A CV is described by its one text, by the
// standard's name where it shares the standard's bits, else by its texts joined.
std::string describe(int cv, const std::vector<std::string>& texts) {
  if (texts.size() == 1) return texts[0];
  if (standardbits(cv)) return standardname(cv);
  std::string joined;
  for (const std::string& t : texts) joined += (joined.empty() ? "" : "/") + t;
  return joined;
}

// Register mode reaches registers 1..8: 1..4 and 7, 8 are those CVs, 5 is CV 29 and 6
// the page register. The register of cv, or 0 when it has none.
int registerof(int cv) {
  if (cv == 29) return 5;
  return (cv >= 1 && cv <= 4) || cv == 7 || cv == 8 ? cv : 0;
}

// A register-mode type lists registers: each CV that has one under its number, the rest
// counted and left out.
void toregisters(CvList& list) {
  std::map<int, std::string> registers;
  for (auto& [cv, text] : list.cvs) {
    if (const int r = registerof(cv))
      registers[r] = std::move(text);
    else
      ++list.unreachable;
  }
  list.cvs = std::move(registers);
}

}  // namespace

CvList cvlist(const Family& family, const Model& model) {
  CvList list{family.mode, model.name, {}, 0, 0, {}};
  std::map<int, std::vector<std::string>> texts;
  std::set<std::string> indexed;
  std::set<int> outside;
  for (const Variable& v : family.variables) {
    if (!v.appliesto(family, model)) continue;
    indexed.insert(v.indexed.begin(), v.indexed.end());
    for (const Covered& c : v.cvs) {
      if (c.cv < 1 || c.cv > lastcv) {
        outside.insert(c.cv);
        continue;
      }
      std::vector<std::string>& t = texts[c.cv];
      if (!c.text.empty() && std::find(t.begin(), t.end(), c.text) == t.end()) t.push_back(c.text);
    }
  }
  for (const auto& [cv, t] : texts) list.cvs[cv] = describe(cv, t);
  if (list.mode == "reg") toregisters(list);
  list.indexed = int(indexed.size());
  list.outside.assign(outside.begin(), outside.end());
  return list;
}

}  // namespace decimport
