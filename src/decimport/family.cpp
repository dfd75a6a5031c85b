#include "decimport/family.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

#include "decimport/includes.h"
#include "decimport/walk.h"

namespace decimport {

namespace fs = std::filesystem;

namespace {

constexpr int speedtablesteps = 28;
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

// The text for a person: the label attribute, else the first untranslated label
// element, else the standard item name.
std::string labelof(pugi::xml_node var) {
  if (const char* label = var.attribute("label").value(); *label) return collapse(label);
  for (pugi::xml_node label : var.children("label"))
    if (!label.attribute("xml:lang")) return collapse(label.child_value());
  return collapse(var.attribute("item").value());
}

bool number(const std::string& text, int& n) {
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, n);
  return ec == std::errc() && p == end && n >= 0 && n <= highestcv;
}

// The CVs of a CV attribute: numbers, ranges "first-last" or "first:last", and indexed
// CVs "PI.SI.CV", separated by commas. False when an entry is none of these.
bool cvnumbers(const char* text, std::vector<int>& plain, std::vector<std::string>& indexed) {
  const std::vector<std::string> items = splitlist(text);
  for (const std::string& item : items) {
    int first, last;
    const size_t dash = item.find_first_of("-:");
    if (item.find('.') != std::string::npos) {
      indexed.push_back(item);
    } else if (number(item, first)) {
      plain.push_back(first);
    } else if (dash != std::string::npos && number(item.substr(0, dash), first) &&
               number(item.substr(dash + 1), last) && first <= last && last - first < 1024) {
      for (int cv = first; cv <= last; ++cv) plain.push_back(cv);
    } else {
      return false;
    }
  }
  return !items.empty();
}

// A single CV stretched over count CVs from it; a list of CVs names them all already.
void stretch(std::vector<int>& plain, int count) {
  if (plain.size() != 1) return;
  for (int i = 1; i < count; ++i) plain.push_back(plain[0] + i);
}

std::vector<Limit> limitsof(pugi::xml_node var, pugi::xml_node top) {
  std::vector<Limit> limits;
  for (pugi::xml_node n = var; n && n != top; n = n.parent()) {
    Limit limit{splitlist(n.attribute("include").value()),
                splitlist(n.attribute("exclude").value())};
    if (!limit.include.empty() || !limit.exclude.empty()) limits.push_back(limit);
  }
  return limits;
}

// One variable: the CVs of its CV attribute (or its indexed CVname), stretched by its
// kind of value, and the high CV of a split value.
bool readvariable(pugi::xml_node var, Variable& v, std::string& why) {
  const std::string label = labelof(var);
  std::vector<int> plain;
  const char* cvname = var.attribute("CVname").value();
  if (*cvname || std::strcmp(var.name(), "ivariable") == 0) {
    v.indexed.push_back(*cvname ? cvname : var.attribute("CV").value());
  } else if (!cvnumbers(var.attribute("CV").value(), plain, v.indexed)) {
    why =
        "variable \"" + label + "\": CV \"" + var.attribute("CV").value() + "\" is not a CV number";
    return false;
  }
  const bool steps = bool(var.child("speedTableVal"));
  if (steps) stretch(plain, speedtablesteps);
  if (var.child("longAddressVal")) stretch(plain, 2);
  for (pugi::xml_node value : var.children())
    if (const char* high = value.attribute("highCV").value(); *high)
      cvnumbers(high, plain, v.indexed);
  for (size_t i = 0; i < plain.size(); ++i)
    v.cvs.push_back({plain[i], steps ? label + " " + std::to_string(i + 1) : label});
  return true;
}

bool isvariable(pugi::xml_node n) {
  return std::strcmp(n.name(), "variable") == 0 || std::strcmp(n.name(), "ivariable") == 0;
}

// The variables anywhere below top, in document order.
void readvariables(pugi::xml_node top, Family& family, std::vector<std::string>& warnings) {
  walkbelow(top, [&](pugi::xml_node n) {
    if (!isvariable(n)) return true;
    Variable v;
    v.limits = limitsof(n, top);
    std::string why;
    if (readvariable(n, v, why))
      family.variables.push_back(std::move(v));
    else
      warnings.push_back(why);
    return false;
  });
}

// The mode that a type file asks for: direct when it works, else paged, else register.
std::string modeof(pugi::xml_node programming) {
  const std::string direct = programming.attribute("direct").value();
  if (direct == "yes" || direct == "byteOnly" || direct == "bitOnly") return "dir";
  if (std::strcmp(programming.attribute("paged").value(), "yes") == 0) return "pag";
  if (std::strcmp(programming.attribute("register").value(), "yes") == 0) return "reg";
  return "";
}

bool contains(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

bool Variable::appliesto(const std::string& model) const {
  for (const Limit& l : limits)
    if ((!l.include.empty() && !contains(l.include, model)) || contains(l.exclude, model))
      return false;
  return true;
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
  for (pugi::xml_node model : fam.children("model"))
    family.models.push_back(collapse(model.attribute("model").value()));
  family.mode = modeof(decoder.child("programming"));
  for (pugi::xml_node variables : decoder.children("variables"))
    readvariables(variables, family, warnings);
  if (family.models.empty()) why = "its family names no <model>";
  return why.empty();
}

bool loadfamily(const fs::path& file, const fs::path& lib, Family& family,
                std::vector<std::string>& warnings, std::string& why) {
  pugi::xml_document doc;
  if (!parsexml(file, doc, why)) return false;
  // Includes are taken from where the file really is, also when it was named by a link.
  std::error_code ec;
  fs::path real = fs::weakly_canonical(file, ec);
  if (ec) real = file;
  Includes includes(lib.empty() ? findlibrary(real) : lib);
  includes.expand(doc.document_element().child("decoder"), real);
  std::vector<std::string> found;
  const bool ok = readfamily(doc, family, found, why);
  warnings = includes.warnings();
  for (const std::string& w : found) warnings.push_back(file.string() + ": " + w);
  return ok;
}

}  // namespace decimport
