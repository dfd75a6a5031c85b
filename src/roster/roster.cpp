#include "roster/roster.h"

#include <cstdio>
#include <filesystem>
#include <pugixml.hpp>

#include "platform/files.h"

namespace roster {

namespace fs = std::filesystem;

namespace {

constexpr int MAXCV = 1023;  // the highest CV that service mode's tables hold

// A whole file, read without waiting on anything that is no ordinary file.
bool slurp(const std::string& name, std::string& text, std::string& why) {
  std::FILE* f = platform::openordinary(name);
  if (!f) {
    why = "cannot read " + name;
    return false;
  }
  char buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  if (!ok) why = "cannot read " + name;
  return ok;
}

// Parses a file; the DTD or schema it names is never fetched (pugixml reads none).
bool parse(const std::string& name, pugi::xml_document& doc, std::string& why) {
  std::string text;
  if (!slurp(name, text, why)) return false;
  const pugi::xml_parse_result result = doc.load_buffer(text.data(), text.size());
  if (!result) why = name + ": " + result.description();
  return bool(result);
}

// A decimal number as JMRI writes it, or -1.
int number(std::string_view s) {
  if (s.empty() || s.size() > 6) return -1;
  int n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

// The address as JMRI takes it: <number> with <protocol>, else <dcclocoaddress>, else
// the old dccAddress attribute, whose length JMRI guesses by the DCC rule.
void readaddress(pugi::xml_node loco, Entry& e) {
  const pugi::xml_node where = loco.child("locoaddress");
  if (const pugi::xml_node n = where.child("number")) {
    e.address = number(n.text().get());
    const std::string protocol = where.child("protocol").text().get();
    e.protocol = protocol.empty() ? "dcc" : protocol;
    e.longaddress = e.protocol == "dcc_long" || (e.protocol == "dcc" && e.address > 127);
  } else if (const pugi::xml_node d = where.child("dcclocoaddress")) {
    e.address = number(d.attribute("number").value());
    e.longaddress = std::string_view(d.attribute("longaddress").value()) == "yes";
    e.protocol = e.longaddress ? "dcc_long" : "dcc_short";
  } else {
    e.address = number(loco.attribute("dccAddress").value());
    e.longaddress = e.address > 127;
    e.protocol = e.longaddress ? "dcc_long" : "dcc_short";
  }
}

void readlabels(pugi::xml_node loco, Entry& e) {
  for (pugi::xml_node f : loco.child("functionlabels").children("functionlabel")) {
    const int n = number(f.attribute("num").value());
    const std::string label = f.text().get();
    if (n < 0 || label.empty()) continue;
    // JMRI compares with "true"; a missing attribute is taken as latching.
    const pugi::xml_attribute lockable = f.attribute("lockable");
    e.functions[n] = {label, !lockable || std::string_view(lockable.value()) == "true"};
    e.haslabels = true;
  }
}

Entry readentry(pugi::xml_node loco) {
  Entry e;
  e.id = loco.attribute("id").value();
  e.filename = loco.attribute("fileName").value();
  e.decodermodel = loco.child("decoder").attribute("model").value();
  e.decoderfamily = loco.child("decoder").attribute("family").value();
  readaddress(loco, e);
  readlabels(loco, e);
  return e;
}

// A name from the index that stays inside roster/: a plain file name.
bool plainname(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

void readvalue(pugi::xml_node cv, Values& out) {
  const std::string name = cv.attribute("name").value();
  const int n = number(name);
  const int v = number(cv.attribute("value").value());
  if (n < 0 && name.find('.') != std::string::npos) {
    ++out.indexed;
  } else if (n < 1 || n > MAXCV || v < 0 || v > 255) {
    ++out.skipped;
  } else {
    out.cvs.emplace_back(n, v);
  }
}

}  // namespace

std::string folderof(const std::string& given) {
  std::error_code error;
  if (fs::is_directory(given, error)) return given;
  const std::string parent = fs::path(given).parent_path().string();
  return parent.empty() ? "." : parent;
}

bool readindex(const std::string& given, Roster& out, std::string& why) {
  out = {};
  out.folder = folderof(given);
  pugi::xml_document doc;
  if (!parse(out.folder + "/roster.xml", doc, why)) return false;
  const pugi::xml_node list = doc.child("roster-config").child("roster");
  if (!list) {
    why = out.folder + "/roster.xml: not a JMRI roster";
    return false;
  }
  for (pugi::xml_node loco : list.children("locomotive")) out.entries.push_back(readentry(loco));
  return true;
}

bool readvalues(const Roster& r, const Entry& e, Values& out, std::string& why) {
  out = {};
  if (!plainname(e.filename)) {
    why = "its file name '" + e.filename + "' is no file of roster/";
    return false;
  }
  pugi::xml_document doc;
  if (!parse(r.folder + "/roster/" + e.filename, doc, why)) return false;
  const pugi::xml_node loco = doc.child("locomotive-config").child("locomotive");
  if (!loco) {
    why = e.filename + ": not a JMRI locomotive file";
    return false;
  }
  for (pugi::xml_node cv : loco.child("values").children("CVvalue")) readvalue(cv, out);
  // A release of 2.x wrote them beside <values>, and others as indexed values.
  for (pugi::xml_node cv : loco.children("CVvalue")) readvalue(cv, out);
  for ([[maybe_unused]] pugi::xml_node cv : loco.child("values").children("indexedCVvalue"))
    ++out.indexed;
  return true;
}

std::string unusable(const Entry& e) {
  const std::string name = "\"" + e.id + "\"";
  if (e.protocol != "dcc" && e.protocol != "dcc_short" && e.protocol != "dcc_long")
    return name + " is a " + e.protocol + " locomotive; this console drives DCC only; skipped";
  if (e.address < 0) return name + " has no address; skipped";
  const char* only = "; this console drives short addresses 1-127 only; skipped";
  if (e.longaddress) return name + " has long address " + std::to_string(e.address) + only;
  if (e.address < 1 || e.address > 127)
    return name + " has address " + std::to_string(e.address) + only;
  return "";
}

}  // namespace roster
