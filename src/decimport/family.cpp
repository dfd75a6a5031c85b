#include "decimport/family.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

#include "decimport/cvnames.h"
#include "decimport/includes.h"

namespace decimport {

namespace fs = std::filesystem;

namespace {

constexpr int speedtablesteps = 28;
constexpr int longaddresshigh = 18;
constexpr int highestcv = 65535;  // what any CV number of a decoder can be

// Text with each run of white space made one blank and none at either end.
std::string collapse(const char* text) {
  std::string s;
  for (const char* p = text; *p; ++p) {
    if (std::isspace(static_cast<unsigned char>(*p))) {
      if (!s.empty() && s.back() != ' ') s += ' ';
    } else {
      s += *p;
    }
  }
  if (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::vector<std::string> splitlist(const char* text) {
  std::vector<std::string> items;
  std::string item;
  for (const char* p = text;; ++p) {
    if (*p == ',' || *p == '\0') {
      item = collapse(item.c_str());
      if (!item.empty()) items.push_back(item);
      item.clear();
      if (*p == '\0') break;
    } else {
      item += *p;
    }
  }
  return items;
}

// The text for a person, as shown in English: the first untranslated label element,
// else the label attribute, else the standard item name.
std::string labelof(pugi::xml_node var) {
  for (pugi::xml_node label : var.children("label"))
    if (!label.attribute("xml:lang")) return collapse(label.child_value());
  if (const char* label = var.attribute("label").value(); *label) return collapse(label);
  return collapse(var.attribute("item").value());
}

bool number(const std::string& text, int& n) {
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, n);
  return ec == std::errc() && p == end && n >= 0 && n <= highestcv;
}

// A count from an attribute, or -1 when it gives none.
int countof(pugi::xml_node node, const char* name) {
  int n;
  return number(collapse(node.attribute(name).value()), n) ? n : -1;
}

// The CVs of a CV attribute, plain or indexed; false when an entry is neither.
bool cvnumbers(const char* text, std::vector<int>& plain, std::vector<std::string>& indexed) {
  std::vector<std::string> cvs;
  if (!expandcvlist(text, cvs)) return false;
  for (const std::string& cv : cvs) {
    int n;
    if (cv.find('.') != std::string::npos)
      indexed.push_back(cv);
    else if (number(cv, n))
      plain.push_back(n);
    else
      return false;
  }
  return true;
}

// A single CV stretched over count CVs from it; a list of CVs names them all already.
void stretch(std::vector<int>& plain, int count) {
  if (plain.size() != 1) return;
  for (int i = 1; i < count; ++i) plain.push_back(plain[0] + i);
}

// An include or exclude list, split at its commas and matched as written: the library's
// own reader trims nothing, so "A, B" names "A" and " B".
void appendlist(std::vector<std::string>& to, const char* list) {
  std::string item;
  for (const char* p = list;; ++p) {
    if (*p != ',' && *p != '\0') {
      item += *p;
      continue;
    }
    if (!item.empty()) to.push_back(item);
    item.clear();
    if (*p == '\0') return;
  }
}

// The CVs a speed table covers: entries of them (its first alone for none), or the
// standard's 28.
int speedtablesize(pugi::xml_node table) {
  const int entries = countof(table, "entries");
  return entries < 0 ? speedtablesteps : std::max(entries, 1);
}

// An mfx decoder's speed table also sets its start and top voltage.
constexpr int mfxcvs[] = {2, 5};

// One variable: the CVs of its CV attribute (its indexed CVname when it has none),
// stretched by its kind of value, and the high CV of a split value. A long address is
// the CV given and CV 18, wherever its low byte lies.
bool readvariable(pugi::xml_node var, Variable& v, std::string& why) {
  const std::string label = labelof(var);
  std::vector<int> plain;
  const char* cvname = var.attribute("CVname").value();
  const char* cv = var.attribute("CV").value();
  if (std::strcmp(var.name(), "ivariable") == 0) {
    v.indexed.push_back(*cvname ? cvname : cv);
  } else if (!*cv && *cvname) {
    v.indexed.push_back(cvname);
  } else if (!cvnumbers(cv, plain, v.indexed)) {
    why =
        "variable \"" + label + "\": CV \"" + var.attribute("CV").value() + "\" is not a CV number";
    return false;
  }
  const pugi::xml_node table = var.child("speedTableVal");
  if (table) stretch(plain, speedtablesize(table));
  if (var.child("longAddressVal") && plain.size() == 1 && plain[0] != longaddresshigh)
    plain.push_back(longaddresshigh);
  for (pugi::xml_node value : var.children())
    if (const char* high = value.attribute("highCV").value(); *high)
      cvnumbers(high, plain, v.indexed);
  for (size_t i = 0; i < plain.size(); ++i)
    v.cvs.push_back({plain[i], table ? label + " " + std::to_string(i + 1) : label});
  if (table && std::strcmp(table.attribute("mfx").value(), "true") == 0)
    for (int mfx : mfxcvs) v.cvs.push_back({mfx, label});
  return true;
}

bool isvariable(pugi::xml_node n) {
  return std::strcmp(n.name(), "variable") == 0 || std::strcmp(n.name(), "ivariable") == 0;
}

// A variable made of other variables' values, with no CV of its own.
bool iscomposite(pugi::xml_node var) {
  return var.child("compositeVal") && !*var.attribute("CV").value() &&
         !*var.attribute("CVname").value();
}

// The variables of a <variables> element and of the <variables> inside it, in document
// order; a variable anywhere else is no variable of the decoder. Each variable gets the
// include and exclude lists of the elements around it joined, kept on the way down, so
// that no depth of nesting costs more than its elements.
void readvariables(pugi::xml_node top, Family& family, std::vector<std::string>& warnings) {
  struct Level {
    pugi::xml_node next;
    size_t include, exclude;  // the joined lists' lengths outside this element
  };
  std::vector<std::string> include, exclude;
  std::vector<Level> levels;
  const auto enter = [&](pugi::xml_node variables) {
    levels.push_back({variables.first_child(), include.size(), exclude.size()});
    appendlist(include, variables.attribute("include").value());
    appendlist(exclude, variables.attribute("exclude").value());
  };
  enter(top);
  while (!levels.empty()) {
    Level& level = levels.back();
    const pugi::xml_node n = level.next;
    if (!n) {
      include.resize(level.include);
      exclude.resize(level.exclude);
      levels.pop_back();
      continue;
    }
    level.next = n.next_sibling();
    if (std::strcmp(n.name(), "variables") == 0) {
      enter(n);
    } else if (isvariable(n) && !iscomposite(n)) {
      Variable v{{}, {}, include, exclude, countof(n, "minFn"), countof(n, "minOut")};
      appendlist(v.include, n.attribute("include").value());
      appendlist(v.exclude, n.attribute("exclude").value());
      std::string why;
      if (readvariable(n, v, why))
        family.variables.push_back(std::move(v));
      else
        warnings.push_back(why);
    }
  }
}

// A mode that the attribute leaves out is one the decoder takes.
bool takes(pugi::xml_node programming, const char* mode) {
  return std::strcmp(programming.attribute(mode).value(), "no") != 0;
}

// The mode that a type file asks for: direct when it works (also with byte or bit
// operations only), else paged, else register.
std::string modeof(pugi::xml_node programming) {
  if (takes(programming, "direct")) return "dir";
  if (takes(programming, "paged")) return "pag";
  if (takes(programming, "register")) return "reg";
  return "";
}

std::string versionsof(pugi::xml_node model, pugi::xml_node family) {
  int low = countof(model, "lowVersionID"), high = countof(model, "highVersionID");
  if (low < 0 && high < 0) {
    low = countof(family, "lowVersionID");
    high = countof(family, "highVersionID");
  }
  if (low >= 0 && high >= 0)
    return low == high ? std::to_string(low) : std::to_string(low) + "-" + std::to_string(high);
  if (low >= 0) return std::to_string(low) + "+";
  return high >= 0 ? "-" + std::to_string(high) : "";
}

Model modelof(pugi::xml_node model, pugi::xml_node family) {
  Model m;
  m.name = collapse(model.attribute("model").value());
  m.productids = splitlist(model.attribute("productID").value());
  m.numfns = countof(model, "numFns");
  m.numouts = countof(model, "numOuts");
  m.shown = std::strcmp(model.attribute("show").value(), "no") != 0;
  m.versions = versionsof(model, family);
  return m;
}

bool contains(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// Whether a list names the model by one of its product IDs, its name or its family's.
bool names(const std::vector<std::string>& list, const Family& family, const Model& model) {
  if (contains(list, model.name) || contains(list, family.name)) return true;
  for (const std::string& id : model.productids)
    if (contains(list, id)) return true;
  return false;
}

bool below(int minimum, int count) { return minimum >= 0 && count >= 0 && count < minimum; }

}  // namespace

bool Variable::appliesto(const Family& family, const Model& model) const {
  if (!include.empty() && !names(include, family, model)) return false;
  if (names(exclude, family, model)) return false;
  return !below(minfn, model.numfns) && !below(minout, model.numouts);
}

bool readfamily(const pugi::xml_document& doc, Family& family, std::vector<std::string>& warnings,
                std::string& why) {
  const pugi::xml_node root = doc.document_element();
  const pugi::xml_node decoder = root.child("decoder");
  const pugi::xml_node fam = decoder.child("family");
  if (std::strcmp(root.name(), "decoder-config") != 0)
    why = std::string("not a JMRI decoder file: its root element is <") + root.name() + ">";
  else if (!fam)
    why = "not a JMRI decoder file: no <decoder> with a <family> in it";
  if (!why.empty()) return false;
  family.name = collapse(fam.attribute("name").value());
  family.mfg = collapse(fam.attribute("mfg").value());
  for (pugi::xml_node model : fam.children("model")) family.models.push_back(modelof(model, fam));
  family.mode = modeof(decoder.child("programming"));
  // The library's reader takes the first <variables> of a decoder only.
  if (const pugi::xml_node variables = decoder.child("variables"))
    readvariables(variables, family, warnings);
  if (family.models.empty()) why = "its family names no <model>";
  return why.empty();
}

bool loadfamily(const fs::path& file, const fs::path& lib, LibraryFiles& files, Family& family,
                std::vector<std::string>& warnings, std::string& why) {
  pugi::xml_document doc;
  if (!parsexml(file, doc, why)) return false;
  // Includes are taken from where the file really is, also when it was named by a link.
  const fs::path real = files.real(file);
  Includes includes(lib.empty() ? files.library(real) : lib, files);
  includes.expand(doc.document_element().child("decoder"), real);
  std::vector<std::string> found;
  const bool ok = readfamily(doc, family, found, why);
  warnings = includes.warnings();
  for (const std::string& w : found) warnings.push_back(file.string() + ": " + w);
  return ok;
}

bool loadfamily(const fs::path& file, const fs::path& lib, Family& family,
                std::vector<std::string>& warnings, std::string& why) {
  LibraryFiles files;
  return loadfamily(file, lib, files, family, warnings, why);
}

}  // namespace decimport
