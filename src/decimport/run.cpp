#include "decimport/run.h"

#include <list>
#include <set>

#include "decimport/cvlist.h"
#include "decimport/family.h"
#include "decimport/names.h"
#include "decimport/typefile.h"

namespace decimport {

namespace fs = std::filesystem;

namespace {

constexpr const char* program = "vurida-dec: ";
// Service mode's table: ten rows, and columns of 80 / N characters of which an entry
// without its description takes nine; more columns than eight run together.
constexpr size_t tablecvs = 80;

void listmodels(const Family& family, std::ostream& out) {
  out << (family.mfg.empty() ? "" : family.mfg + ", ") << family.name << ":\n";
  for (const Model& model : family.models)
    out << "  " << model.name << (model.shown ? "" : " (superseded: written with --all)") << "\n";
}

std::string joined(const std::vector<int>& cvs) {
  std::string s;
  for (int cv : cvs) s += (s.empty() ? "" : ", ") + std::to_string(cv);
  return s;
}

// What was left out of a type, for the line that says it was written.
std::string leftout(const CvList& list) {
  std::string s;
  if (list.indexed > 0) s += ", " + std::to_string(list.indexed) + " indexed CVs left out";
  if (list.unreachable > 0)
    s += ", " + std::to_string(list.unreachable) + " CVs that register mode cannot reach left out";
  return s;
}

// How many parts of at most tablecvs a type is written in.
size_t partcount(const CvList& list, bool split) {
  return split && list.cvs.size() > tablecvs ? (list.cvs.size() + tablecvs - 1) / tablecvs : 1;
}

// The CVs of list in parts as even as they come, under the name lines given.
std::vector<CvList> parts(const CvList& list, const std::vector<std::string>& lines) {
  const size_t count = lines.size();
  std::vector<CvList> split;
  auto cv = list.cvs.begin();
  for (size_t i = 0; i < count; ++i) {
    CvList part{list.mode, lines[i], {}, 0, 0, {}};
    const size_t size = (list.cvs.size() + count - 1 - i) / count;
    for (size_t k = 0; k < size; ++k, ++cv) part.cvs.insert(*cv);
    split.push_back(std::move(part));
  }
  return split;
}

struct Loaded {
  std::string file;  // as given
  fs::path real;     // where it really is
  Family family;
};

class Importer {
 public:
  Importer(const Options& o, std::ostream& out, std::ostream& err) : o_(o), out_(out), err_(err) {}

  // A file given twice is read once.
  void load(const std::string& file) {
    std::error_code ec;
    fs::path real = fs::weakly_canonical(file, ec);
    if (ec) real = file;
    if (!real_.insert(real).second) return;
    Loaded loaded{file, real, {}};
    std::vector<std::string> warnings;
    std::string why;
    const bool ok = loadfamily(file, o_.lib, loaded.family, warnings, why);
    for (const std::string& w : warnings) err_ << program << w << "\n";
    if (!ok) return fail(file + ": " + why);
    if (o_.list) return listmodels(loaded.family, out_);
    families_.push_back(std::move(loaded));
  }

  // Every decoder of the families read is named together, so that each name is the same
  // whatever order the files came in.
  void writeall() {
    std::vector<Decoder> decoders;
    std::vector<CvList> lists;
    for (const Loaded& l : families_) {
      if (l.family.mode.empty()) {
        for (const Model& m : l.family.models) found_.insert(m.name);
        err_ << program << l.file
             << ": takes no programming-track mode (direct, paged and register are \"no\");"
                " passed over\n";
        continue;
      }
      for (const Model& m : l.family.models) {
        if (!m.name.empty()) {
          lists.push_back(cvlist(l.family, m));
          decoders.push_back({&l.family, &m, l.real.string(), partcount(lists.back(), o_.split)});
        } else if (o_.models.empty()) {
          fail(l.file + ": a <model> without a name is passed over");
        }
      }
    }
    const std::vector<DecoderName> names = namedecoders(decoders);
    for (size_t i = 0; i < decoders.size(); ++i)
      if (wanted(*decoders[i].model)) write(*decoders[i].model, lists[i], names[i]);
  }

  int finish() {
    if (!o_.list)
      for (const std::string& model : o_.models)
        if (!found_.count(model)) fail("no model \"" + model + "\" in the files given");
    return status_;
  }

 private:
  void fail(const std::string& why) {
    err_ << program << why << "\n";
    status_ = 1;
  }

  // The models of --model, else all that are still offered (all with --all).
  bool wanted(const Model& m) {
    if (!o_.models.empty()) return o_.models.count(m.name) > 0;
    return m.shown || o_.all;
  }

  void write(const Model& model, const CvList& list, const DecoderName& name) {
    found_.insert(model.name);
    const bool split = name.files.size() > 1;
    const std::vector<CvList> written = parts(list, name.lines);
    for (size_t i = 0; i < written.size(); ++i)
      if (!writeone(name.files[i], written[i], i == 0 ? leftout(list) : "")) return;
    const std::string& first = name.files.front();
    if (!list.outside.empty())
      err_ << program << first << ": CVs outside 1-" << lastcv
           << " left out: " << joined(list.outside) << "\n";
    if (!split && list.cvs.size() > tablecvs)
      err_ << program << first << ": " << list.cvs.size() << " CVs, more than the " << tablecvs
           << " that service mode's table can show (--split writes it in parts)\n";
  }

  bool writeone(const std::string& file, const CvList& list, const std::string& note) {
    std::string why;
    if (!writetypefile(o_.out, file, typetext(list), o_.force, why)) {
      fail((fs::path(o_.out) / file).string() + ": " + why);
      return false;
    }
    out_ << "wrote " << file << ": " << list.cvs.size() << " CVs" << note << "\n";
    return true;
  }

  const Options& o_;
  std::ostream& out_;
  std::ostream& err_;
  std::list<Loaded> families_;   // a list: decoders point into it
  std::set<fs::path> real_;      // the files read, where they really are
  std::set<std::string> found_;  // models of --model met in a file
  int status_ = 0;
};

}  // namespace

int run(const Options& o, std::ostream& out, std::ostream& err) {
  Importer importer(o, out, err);
  for (const std::string& file : o.files) importer.load(file);
  if (!o.list) importer.writeall();
  return importer.finish();
}

}  // namespace decimport
