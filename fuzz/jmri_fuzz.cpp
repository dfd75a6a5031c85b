// JMRI decoder files through vurida-dec: the input cut at NUL bytes into a family file
// and up to three files it can include, in a library folder of their own (decoders/fam/
// family.xml; decoders/fam/part.xml, decoders/parts/shared.xml and decoders/nmra/nmra.xml,
// reachable by relative hrefs or by the library's web addresses). Every model is written
// to an output folder, and written again with --force. The includes end (libFuzzer's
// time-out says when they do not); only type files land, only in the output folder, one
// per "wrote" line and each in the type-file format; the library stays as it was.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "decimport/cvlist.h"
#include "decimport/run.h"
#include "decimport/typefile.h"
#include "harness.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* partfiles[] = {"decoders/fam/family.xml", "decoders/fam/part.xml",
                                     "decoders/parts/shared.xml", "decoders/nmra/nmra.xml"};

fs::path library() { return fs::path(fuzz::workdir()) / "lib"; }
fs::path output() { return fs::path(fuzz::workdir()) / "out"; }

std::string readfile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The library made from the input: each file with what it holds.
std::map<fs::path, std::string> makelibrary(std::string_view input) {
  std::error_code ignored;
  fs::remove_all(library(), ignored);
  std::map<fs::path, std::string> files;
  size_t at = 0;
  for (const char* name : partfiles) {
    if (at > input.size()) break;
    const size_t end = std::min(input.find('\0', at), input.size());
    const fs::path file = library() / name;
    fs::create_directories(file.parent_path());
    files[file] = std::string(input.substr(at, end - at));
    fuzz::writefile(file, files[file]);
    at = end + 1;
  }
  return files;
}

bool isdecimal(std::string_view s) {
  return !s.empty() && s[0] != '0' && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// No control byte in a line: a CR or LF would end it early, a NUL the text.
bool printable(std::string_view line) {
  for (char ch : line)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) return false;
  return true;
}

// The lines of a type file, each ended by CR LF.
std::vector<std::string> crlflines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find("\r\n", at);
    FUZZ_CHECK(end != std::string::npos);
    lines.push_back(text.substr(at, end - at));
    FUZZ_CHECK(printable(lines.back()));
    at = end + 2;
  }
  return lines;
}

// The mode line when there is one, a name that cannot pass for a mode line, and CV lines
// with ascending CVs 1..lastcv and short descriptions. Returns the number of CV lines.
size_t checktypefile(const std::string& text) {
  const std::vector<std::string> lines = crlflines(text);
  FUZZ_CHECK(!lines.empty());
  const bool mode = lines[0].starts_with('*');
  if (mode) FUZZ_CHECK(lines[0] == "*dir" || lines[0] == "*pag" || lines[0] == "*reg");
  const size_t first = mode ? 2 : 1;
  FUZZ_CHECK(lines.size() >= first);
  const std::string& name = lines[first - 1];
  FUZZ_CHECK(name.size() <= decimport::namelength);
  FUZZ_CHECK(mode || !name.starts_with('*'));
  int last = 0;
  for (size_t n = first; n < lines.size(); ++n) {
    const std::string& line = lines[n];
    const size_t blank = line.find(' ');
    const std::string number = line.substr(0, blank);
    FUZZ_CHECK(isdecimal(number) && number.size() <= 4);
    const int cv = std::stoi(number);
    FUZZ_CHECK(cv > last && cv <= decimport::lastcv);
    last = cv;
    if (blank != std::string::npos)
      FUZZ_CHECK(line.size() > blank + 1 &&
                 line.size() - blank - 1 <= decimport::descriptionlength);
  }
  return lines.size() - first;
}

// What the output folder holds: plain files with type-file names, by name.
std::map<std::string, std::string> outputfiles() {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(output())) {
    FUZZ_CHECK(entry.is_regular_file() && !entry.is_symlink());
    const std::string name = entry.path().filename().string();
    FUZZ_CHECK(name.size() <= decimport::filenamelength && name.ends_with(".DEC"));
    FUZZ_CHECK(name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                      "0123456789-_.") == std::string::npos);
    files[name] = readfile(entry.path());
  }
  return files;
}

// One run over the family file; each "wrote NAME: N CVs..." line names a file of the
// output folder with N CV lines, and the folder holds no other.
std::map<std::string, std::string> importfamily(bool force) {
  decimport::Options o;
  o.files = {(library() / partfiles[0]).string()};
  o.out = output().string();
  o.force = force;
  std::ostringstream out, err;
  decimport::run(o, out, err);
  const std::map<std::string, std::string> files = outputfiles();
  std::istringstream lines(out.str());
  size_t wrote = 0;
  for (std::string line; std::getline(lines, line); ++wrote) {
    FUZZ_CHECK(line.starts_with("wrote "));
    const size_t colon = line.find(": ");
    FUZZ_CHECK(colon != std::string::npos);
    const auto file = files.find(line.substr(6, colon - 6));
    FUZZ_CHECK(file != files.end());
    const std::string cvs = std::to_string(checktypefile(file->second)) + " CVs";
    const std::string rest = line.substr(colon + 2);
    FUZZ_CHECK(rest == cvs || rest.starts_with(cvs + ", "));
  }
  FUZZ_CHECK(wrote == files.size());
  return files;
}

// Nothing but the library's files and the output folder in the working directory.
void checkworkdir(const std::map<fs::path, std::string>& parts) {
  size_t found = 0;
  for (const auto& entry : fs::recursive_directory_iterator(fuzz::workdir())) {
    const fs::path& path = entry.path();
    if (entry.is_directory() && !entry.is_symlink()) {
      FUZZ_CHECK(path == output() || path == library() ||
                 std::string_view(path.native()).starts_with((library() / "decoders").native()));
      continue;
    }
    if (path.parent_path() == output()) continue;
    const auto part = parts.find(path);
    FUZZ_CHECK(part != parts.end());
    FUZZ_CHECK(readfile(path) == part->second);
    ++found;
  }
  FUZZ_CHECK(found == parts.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::map<fs::path, std::string> parts = makelibrary(fuzz::bytes(data, size));
  std::error_code ignored;
  fs::remove_all(output(), ignored);
  fs::create_directory(output());

  const std::map<std::string, std::string> first = importfamily(false);
  FUZZ_CHECK(importfamily(true) == first);
  checkworkdir(parts);
  return 0;
}
