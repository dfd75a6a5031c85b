#include "decimport/run.h"

#include <list>
#include <set>

#include "decimport/cvlist.h"
#include "decimport/family.h"
#include "decimport/includes.h"
#include "decimport/names.h"
#include "decimport/typefile.h"

namespace decimport {

namespace fs = std::filesystem;

namespace {

constexpr const char* program = "vurida-dec: ";
// A page of service mode's table: ten rows of at most eight columns, the most that a CV
// entry fits in; a part written with --split fills one page.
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

// How many parts of at most tablecvs a type of cvs CVs is written in.
size_t partcount(size_t cvs, bool split) {
  return split && cvs > tablecvs ? (cvs + tablecvs - 1) / tablecvs : 1;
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

// A model's CV list as it is kept until every family is read: its CVs and their texts
// side by side, a small part of the room of a tree of strings.
class KeptList {
 public:
  explicit KeptList(CvList list) : info_(std::move(list)) {
    size_t length = 0;
    for (const auto& entry : info_.cvs) length += entry.second.size();
    cvs_.reserve(info_.cvs.size());
    ends_.reserve(info_.cvs.size());
    texts_.reserve(length);
    for (const auto& [cv, text] : info_.cvs) {
      cvs_.push_back(cv);
      texts_ += text;
      ends_.push_back(uint32_t(texts_.size()));
    }
    info_.cvs.clear();
  }
  size_t size() const { return cvs_.size(); }
  CvList list() const {
    CvList l = info_;
    for (size_t i = 0, start = 0; i < cvs_.size(); start = ends_[i++])
      l.cvs.emplace_hint(l.cvs.end(), cvs_[i], texts_.substr(start, ends_[i] - start));
    return l;
  }

 private:
  CvList info_;  // all but its CVs
  std::vector<int> cvs_;
  std::string texts_;
  std::vector<uint32_t> ends_;
};

struct Loaded {
  std::string file;             // as given
  fs::path real;                // where it really is
  Family family;                // its variables dropped once read into lists
  std::vector<KeptList> lists;  // of each model
};

class Importer {
 public:
  Importer(const Options& o, std::ostream& out, std::ostream& err) : o_(o), out_(out), err_(err) {}

  // A file given twice is read once.
  void load(const std::string& file) {
    const fs::path& real = files_.real(file);
    if (!real_.insert(real).second) return;
    Loaded loaded{file, real, {}, {}};
    std::vector<std::string> warnings;
    std::string why;
    const bool ok = loadfamily(file, o_.lib, files_, loaded.family, warnings, why);
    for (const std::string& w : warnings) warn(w);
    if (!ok) return fail(file + ": " + why);
    if (o_.list) return listmodels(loaded.family, out_);
    // A library's variables take far more room than the CVs they come to.
    for (const Model& m : loaded.family.models) loaded.lists.emplace_back(cvlist(loaded.family, m));
    std::vector<Variable>().swap(loaded.family.variables);
    families_.push_back(std::move(loaded));
  }

  // Every decoder of the families read is named together, so that each name is the same
  // whatever order the files came in.
  void writeall() {
    std::vector<Decoder> decoders;
    std::vector<const KeptList*> lists;
    for (const Loaded& l : families_) {
      if (l.family.mode.empty()) {
        for (const Model& m : l.family.models) found_.insert(m.name);
        warn(l.file +
             ": takes no programming-track mode (direct, paged and register are \"no\");"
             " passed over");
        continue;
      }
      for (size_t i = 0; i < l.family.models.size(); ++i) {
        const Model& m = l.family.models[i];
        if (!m.name.empty()) {
          lists.push_back(&l.lists[i]);
          decoders.push_back(
              {&l.family, &m, l.real.string(), partcount(l.lists[i].size(), o_.split)});
        } else if (o_.models.empty()) {
          fail(l.file + ": a <model> without a name is passed over");
        }
      }
    }
    const std::vector<DecoderName> names = namedecoders(decoders);
    for (size_t i = 0; i < decoders.size(); ++i)
      if (wanted(*decoders[i].model)) write(*decoders[i].model, lists[i]->list(), names[i]);
  }

  int finish() {
    if (!o_.list)
      for (const std::string& model : o_.models)
        if (!found_.count(model)) fail("no model \"" + model + "\" in the files given");
    return status_;
  }

 private:
  // One line on err, written whole: a run over a library warns thousands of times.
  void warn(const std::string& line) { err_ << program + line + "\n"; }

  void fail(const std::string& why) {
    warn(why);
    status_ = 1;
  }

  // The models of --model, else all that are still offered (all with --all).
  bool wanted(const Model& m) {
    if (!o_.models.empty()) return o_.models.count(m.name) > 0;
    return m.shown || o_.all;
  }

  void write(const Model& model, const CvList& list, const DecoderName& name) {
    found_.insert(model.name);
    const std::vector<CvList> written = parts(list, name.lines);
    for (size_t i = 0; i < written.size(); ++i)
      if (!writeone(name.files[i], written[i], i == 0 ? leftout(list) : "")) return;
    const std::string& first = name.files.front();
    if (!list.outside.empty())
      warn(first + ": CVs outside 1-" + std::to_string(lastcv) +
           " left out: " + joined(list.outside));
  }

  bool writeone(const std::string& file, const CvList& list, const std::string& note) {
    std::string why;
    if (!writetypefile(o_.out, file, typetext(list), o_.force, why)) {
      fail((fs::path(o_.out) / file).string() + ": " + why);
      return false;
    }
    out_ << "wrote " + file + ": " + std::to_string(list.cvs.size()) + " CVs" + note + "\n";
    return true;
  }

  const Options& o_;
  std::ostream& out_;
  std::ostream& err_;
  LibraryFiles files_;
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
