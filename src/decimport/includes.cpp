#include "decimport/includes.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "decimport/walk.h"

namespace decimport {

namespace fs = std::filesystem;

namespace {

// What all includes of one file may copy together: far above any real family, and a
// bound on files that include the same parts over and over, each more than once.
constexpr size_t maxcopied = 3000000;

constexpr const char* xincludens = "http://www.w3.org/2001/XInclude";
// The library's own web addresses; what follows them is a path below the local
// folder that holds decoders/.
constexpr const char* webprefixes[] = {"http://jmri.org/xml/", "https://jmri.org/xml/",
                                       "http://www.jmri.org/xml/", "https://www.jmri.org/xml/"};

bool startswith(const std::string& s, const char* prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// A relative path that, taken lexically, stays inside the folder it is taken in.
bool staysinside(const fs::path& relative) {
  if (relative.has_root_path()) return false;
  int depth = 0;
  for (const fs::path& step : relative.lexically_normal()) {
    if (step == "..")
      --depth;
    else if (step != ".")
      ++depth;
    if (depth < 0) return false;
  }
  return true;
}

// The namespace that prefix stands for at node, from the nearest declaration above it.
std::string namespaceof(pugi::xml_node node, const std::string& prefix) {
  const std::string attr = prefix.empty() ? "xmlns" : "xmlns:" + prefix;
  for (; node; node = node.parent())
    if (pugi::xml_attribute a = node.attribute(attr.c_str())) return a.value();
  return "";
}

// An XInclude include element, by its namespace; the usual "xi" prefix also counts when
// a file forgot to declare it.
bool isinclude(pugi::xml_node node) {
  if (node.type() != pugi::node_element) return false;
  const std::string name = node.name();
  const size_t colon = name.find(':');
  const std::string local = colon == std::string::npos ? name : name.substr(colon + 1);
  const std::string prefix = colon == std::string::npos ? "" : name.substr(0, colon);
  if (local != "include") return false;
  const std::string ns = namespaceof(node, prefix);
  return ns == xincludens || (ns.empty() && prefix == "xi");
}

// The line of a byte offset, for a parse error.
long lineof(const std::string& text, ptrdiff_t offset) {
  if (offset < 0 || size_t(offset) > text.size()) offset = ptrdiff_t(text.size());
  return 1 + std::count(text.begin(), text.begin() + offset, '\n');
}

}  // namespace

bool within(const fs::path& file, const fs::path& root) {
  const fs::path rel = file.lexically_normal().lexically_relative(root.lexically_normal());
  return !rel.empty() && staysinside(rel);
}

IncludeTarget resolvehref(const std::string& href, const fs::path& from, const fs::path& lib,
                          const fs::path& root) {
  for (const char* prefix : webprefixes) {
    if (!startswith(href, prefix)) continue;
    const fs::path below = href.substr(std::strlen(prefix));
    if (!staysinside(below)) return {{}, "the address leaves the library"};
    if (lib.empty()) return {{}, "no library folder is known (give --lib)"};
    return {(lib / below).lexically_normal(), ""};
  }
  if (href.empty()) return {{}, "no href"};
  const fs::path path = href;
  if (path.is_absolute() || href.find("://") != std::string::npos || startswith(href, "file:"))
    return {{}, "only addresses under http://jmri.org/xml/ and relative ones are followed"};
  const fs::path file = (from.parent_path() / path).lexically_normal();
  if (!within(file, root)) return {{}, "the path leaves " + root.string()};
  return {file, ""};
}

fs::path findlibrary(const fs::path& file) {
  std::error_code ec;
  fs::path dir = fs::absolute(file, ec).parent_path();
  for (; !dir.empty(); dir = dir.parent_path()) {
    if (fs::is_directory(dir / "decoders", ec)) return dir;
    if (dir == dir.parent_path()) break;
  }
  return {};
}

namespace {

// The whole of an ordinary file; false with the reason in why.
bool readtext(const fs::path& file, std::string& text, std::string& why) {
  struct stat st;
  if (stat(file.c_str(), &st) != 0) {
    why = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    why = "not an ordinary file";
    return false;
  }
  std::ifstream in(file, std::ios::binary);
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!in && !in.eof()) {
    why = std::strerror(errno);
    return false;
  }
  return true;
}

bool parsetext(const std::string& text, pugi::xml_document& doc, std::string& why) {
  const pugi::xml_parse_result result =
      doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_auto);
  if (!result) {
    why = std::string("not well-formed XML: ") + result.description() + " at line " +
          std::to_string(lineof(text, result.offset));
    return false;
  }
  return true;
}

}  // namespace

bool parsexml(const fs::path& file, pugi::xml_document& doc, std::string& why) {
  std::string text;
  return readtext(file, text, why) && parsetext(text, doc, why);
}

namespace {

fs::path whereitis(const fs::path& file) {
  std::error_code ec;
  fs::path r = fs::weakly_canonical(file, ec);
  return ec ? file.lexically_normal() : r;
}

bool islink(const fs::path& file) {
  struct stat st;
  return lstat(file.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

// A library has a few folders and thousands of files: each folder is taken to where it
// really is once, and a file in it is that place and its name unless it is a link.
const fs::path& LibraryFiles::real(const fs::path& file) {
  auto [it, added] = real_.try_emplace(file);
  if (!added) return it->second;
  const fs::path name = file.filename();
  if (name.empty() || name == "." || name == ".." || islink(file)) {
    it->second = whereitis(file);
  } else {
    auto [dir, first] = folders_.try_emplace(file.parent_path());
    if (first) dir->second = whereitis(file.parent_path().empty() ? "." : file.parent_path());
    it->second = dir->second / name;
  }
  return it->second;
}

bool LibraryFiles::parse(const fs::path& file, pugi::xml_document& doc, std::string& why) {
  auto [it, added] = texts_.try_emplace(file);
  Text& t = it->second;
  if (added) readtext(file, t.bytes, t.why);
  if (!t.why.empty()) {
    why = t.why;
    return false;
  }
  return parsetext(t.bytes, doc, why);
}

const fs::path& LibraryFiles::library(const fs::path& file) {
  auto [it, added] = libraries_.try_emplace(file.parent_path());
  if (added) it->second = findlibrary(file);
  return it->second;
}

const Includes::Part* Includes::part(const fs::path& file) {
  std::unique_ptr<Part>& p = parts_[file];
  if (p) return p.get();
  p = std::make_unique<Part>();
  if (!files_.parse(file, p->doc, p->why)) return p.get();
  p->expanding = true;
  expandbelow(p->doc, file);
  p->expanding = false;
  walkbelow(p->doc, [&](pugi::xml_node) {
    ++p->nodes;
    return true;
  });
  return p.get();
}

void Includes::include(pugi::xml_node inc, const fs::path& from) {
  const std::string href = inc.attribute("href").value();
  IncludeTarget target = resolvehref(href, from, lib_, root_);
  std::string why = target.why;
  if (why.empty()) {
    target.file = files_.real(target.file);
    if (!within(target.file, root_)) why = "it leads out of " + root_.string();
  }
  if (why.empty()) {
    const Part* p = target.file == top_ ? nullptr : part(target.file);
    if (!p || p->expanding)
      why = "it includes itself";
    else if (!p->why.empty())
      why = target.file.string() + ": " + p->why;
    else if (!p->doc.document_element())
      why = target.file.string() + ": no element in it";
    else if (copied_ + p->nodes > maxcopied)
      why = "the includes together pass " + std::to_string(maxcopied) + " nodes; left out";
    else
      inc.parent().insert_copy_before(p->doc.document_element(), inc);
    if (why.empty()) copied_ += p->nodes;
  }
  if (!why.empty()) warnings_.push_back(from.string() + ": include " + href + ": " + why);
  inc.parent().remove_child(inc);
}

void Includes::expand(pugi::xml_node node, const fs::path& from) {
  top_ = files_.real(from);
  root_ = files_.real(lib_.empty() ? top_.parent_path() : lib_);
  expandbelow(node, from);
}

// The include elements are gathered first and replaced afterwards.
void Includes::expandbelow(pugi::xml_node node, const fs::path& from) {
  std::vector<pugi::xml_node> found;
  walkbelow(node, [&](pugi::xml_node n) {
    if (!isinclude(n)) return true;
    found.push_back(n);
    return false;
  });
  for (pugi::xml_node inc : found) include(inc, from);
}

}  // namespace decimport
