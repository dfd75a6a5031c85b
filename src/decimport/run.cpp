#include "decimport/run.h"

#include "decimport/cvlist.h"
#include "decimport/family.h"
#include "decimport/typefile.h"

namespace decimport {

namespace {

constexpr const char* program = "vurida-dec: ";
// Service mode's table: ten rows, and columns of 80 / N characters of which an entry
// without its description takes nine; more columns than eight run together.
constexpr size_t tablecvs = 80;

void listmodels(const Family& family, std::ostream& out) {
  out << (family.mfg.empty() ? "" : family.mfg + ", ") << family.name << ":\n";
  for (const std::string& model : family.models) out << "  " << model << "\n";
}

std::string joined(const std::vector<int>& cvs) {
  std::string s;
  for (int cv : cvs) s += (s.empty() ? "" : ", ") + std::to_string(cv);
  return s;
}

class Importer {
 public:
  Importer(const Options& o, std::ostream& out, std::ostream& err) : o_(o), out_(out), err_(err) {}

  void file(const std::string& file) {
    Family family;
    std::vector<std::string> warnings;
    std::string why;
    const bool ok = loadfamily(file, o_.lib, family, warnings, why);
    for (const std::string& w : warnings) err_ << program << w << "\n";
    if (!ok) return fail(file + ": " + why);
    if (o_.list) return listmodels(family, out_);
    for (const std::string& model : family.models)
      if (o_.models.empty() || o_.models.count(model)) write(file, family, model);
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

  void write(const std::string& file, const Family& family, const std::string& model) {
    found_.insert(model);
    if (model.empty()) return fail(file + ": a <model> without a name is passed over");
    const CvList list = cvlist(family, model);
    const std::string name = typefilename(model, taken_);
    taken_.insert(name);
    std::string why;
    if (!writetypefile(o_.out, name, typetext(list), o_.force, why))
      return fail((std::filesystem::path(o_.out) / name).string() + ": " + why);
    out_ << "wrote " << name << ": " << list.cvs.size() << " CVs";
    if (list.indexed > 0) out_ << ", " << list.indexed << " indexed CVs left out";
    out_ << "\n";
    if (!list.outside.empty())
      err_ << program << name << ": CVs outside 1-" << lastcv
           << " left out: " << joined(list.outside) << "\n";
    if (list.cvs.size() > tablecvs)
      err_ << program << name << ": " << list.cvs.size() << " CVs, more than the " << tablecvs
           << " that service mode's table can show\n";
  }

  const Options& o_;
  std::ostream& out_;
  std::ostream& err_;
  std::set<std::string> taken_;  // file names given out in this run
  std::set<std::string> found_;  // models of --model met in a file
  int status_ = 0;
};

}  // namespace

int run(const Options& o, std::ostream& out, std::ostream& err) {
  Importer importer(o, out, err);
  for (const std::string& file : o.files) importer.file(file);
  return importer.finish();
}

}  // namespace decimport
