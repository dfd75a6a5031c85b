#include "decimport/rosterfiles.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <pugixml.hpp>
#include <set>

#include "decimport/typefile.h"

namespace decimport {

namespace fs = std::filesystem;

namespace {

constexpr const char* program = "vurida-dec: ";
constexpr std::string_view extension = ".CV";

// A file name of the locomotive's name, as a type file's is made, told apart from the
// others of the run by a number.
std::string cvfilename(const std::string& id, std::set<std::string>& taken) {
  const size_t room = filenamelength - extension.size();
  const std::string base = filebase(id).substr(0, room);
  std::string name = base + std::string(extension);
  for (int n = 2; !taken.insert(name).second; ++n) {
    const std::string tag = "_" + std::to_string(n);
    name = base.substr(0, room - tag.size()) + tag + std::string(extension);
  }
  return name;
}

// The family files of the library by the family and model names they hold, for naming
// the type file that goes with a locomotive's decoder.
using Models = std::map<std::pair<std::string, std::string>, std::string>;
Models librarymodels(const std::string& lib) {
  Models models;
  std::error_code ec;
  for (const fs::directory_entry& f : fs::directory_iterator(fs::path(lib) / "decoders", ec)) {
    if (f.path().extension() != ".xml" || !f.is_regular_file(ec)) continue;
    pugi::xml_document doc;
    if (!doc.load_file(f.path().c_str())) continue;
    const pugi::xml_node family = doc.child("decoder-config").child("decoder").child("family");
    for (pugi::xml_node m : family.children("model"))
      models.emplace(std::pair{std::string(family.attribute("name").value()),
                               std::string(m.attribute("model").value())},
                     f.path().filename().string());
  }
  return models;
}

// The line that says a file was written, with the type file that service mode takes
// for it where the library has the decoder.
std::string written(const std::string& file, const roster::Entry& e, const roster::Values& v,
                    const Models& models) {
  const size_t n = v.cvs.size();
  std::string line = file + ": \"" + e.id + "\", " + std::to_string(n) + (n == 1 ? " CV" : " CVs");
  if (v.indexed > 0)
    line += ", " + std::to_string(v.indexed) + (v.indexed == 1 ? " indexed CV" : " indexed CVs") +
            " left out";
  if (v.skipped > 0) line += ", " + std::to_string(v.skipped) + " out of range left out";
  if (const auto m = models.find({e.decoderfamily, e.decodermodel}); m != models.end())
    line += "; its type: " + typefilename(filebase(e.decodermodel), "") + " (vurida-dec " +
            m->second + " --model \"" + e.decodermodel + "\")";
  return line;
}

}  // namespace

std::string cvtext(const roster::Entry& e, const roster::Values& v) {
  const std::string name = e.decodermodel.empty() ? e.id : e.decodermodel;
  std::string text = tocp437(cutchars(name, namelength)) + "\r\n";
  std::vector<std::pair<int, int>> cvs = v.cvs;
  std::stable_sort(cvs.begin(), cvs.end(), [](auto a, auto b) { return a.first < b.first; });
  int last = -1;
  for (const auto& [cv, value] : cvs) {
    if (cv == last) continue;  // a CV stored twice: the first is DecoderPro's
    last = cv;
    text += std::to_string(cv) + " " + std::to_string(value) + " \r\n";
  }
  return text;
}

int writeroster(const Options& o, std::ostream& out, std::ostream& err) {
  roster::Roster r;
  std::string why;
  if (!roster::readindex(o.roster, r, why)) {
    err << program << why << "\n";
    return 1;
  }
  const Models models = o.lib.empty() ? Models{} : librarymodels(o.lib);
  std::set<std::string> taken;
  int status = 0;
  for (const roster::Entry& e : r.entries) {
    if (const std::string unusable = roster::unusable(e); !unusable.empty()) {
      err << program << "roster: " << unusable << "\n";
      continue;
    }
    roster::Values v;
    if (!roster::readvalues(r, e, v, why)) {
      err << program << "roster: \"" << e.id << "\": " << why << "; no CV values\n";
      continue;
    }
    const std::string file = cvfilename(e.id, taken);
    if (!writetypefile(o.out, file, cvtext(e, v), o.force, why)) {
      err << program << (fs::path(o.out) / file).string() << ": " << why << "\n";
      status = 1;
      continue;
    }
    out << written(file, e, v, models) << "\n";
  }
  return status;
}

}  // namespace decimport
