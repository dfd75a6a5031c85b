#include "decimport/names.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <set>
#include <tuple>

#include "decimport/typefile.h"

namespace decimport {

namespace {

bool samefamily(const Decoder& a, const Decoder& b) {
  return a.family->name == b.family->name && a.family->mfg == b.family->mfg;
}

// What is added to d's model name so that it differs from the others of its name.
std::string qualifier(const Decoder& d, const std::vector<const Decoder*>& others) {
  bool family = false, maker = false, versions = false;
  for (const Decoder* e : others) {
    if (e == &d) continue;
    if (!samefamily(*e, d)) family = true;
    if (e->family->name == d.family->name && e->family->mfg != d.family->mfg) maker = true;
    if (samefamily(*e, d)) versions = true;
  }
  std::string q;
  const auto add = [&q](const std::string& part) {
    if (!part.empty()) q += (q.empty() ? "" : " ") + part;
  };
  if (maker) add(d.family->mfg);
  if (family) add(d.family->name);
  if (versions && !d.model->versions.empty()) add("v" + d.model->versions);
  return q;
}

// The order in which decoders of the same name are numbered: by what they are and where
// they stand in their file, never by where they came on the command line.
bool before(const Decoder& a, const Decoder& b) {
  const auto key = [](const Decoder& d) {
    return std::tie(d.family->mfg, d.family->name, d.model->versions, d.model->name, d.file);
  };
  if (key(a) != key(b)) return key(a) < key(b);
  return a.model - a.family->models.data() < b.model - b.family->models.data();
}

// The first k from 1 on none of whose candidates(k) is taken yet, taken from then on.
template <class Candidates>
int firstfree(std::set<std::string>& taken, Candidates candidates) {
  const auto free = [&](const std::vector<std::string>& names) {
    return std::none_of(names.begin(), names.end(),
                        [&](const std::string& n) { return taken.count(n) > 0; });
  };
  int k = 1;
  while (!free(candidates(k))) ++k;
  for (const std::string& n : candidates(k)) taken.insert(n);
  return k;
}

// What sets part i of parts apart, in the name line and in the file name.
std::string partline(size_t i, size_t parts) {
  return parts < 2 ? "" : " " + std::to_string(i + 1) + "/" + std::to_string(parts);
}
std::string partfile(size_t i, size_t parts) {
  return parts < 2 ? "" : "_" + std::to_string(i + 1) + "of" + std::to_string(parts);
}

// The name lines of every part of a decoder named line with its number (" 2" or ""),
// each cut to fit before the number and the part: cut after them, two names that meet
// would meet again whatever their numbers.
std::vector<std::string> partlines(const std::string& line, const std::string& number,
                                   size_t parts) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < parts; ++i) {
    const std::string end = number + partline(i, parts);
    lines.push_back(cutchars(line, namelength - end.size()) + end);
  }
  return lines;
}

std::vector<std::string> partfiles(const std::string& base, const std::string& tag, size_t parts) {
  std::vector<std::string> files;
  for (size_t i = 0; i < parts; ++i) files.push_back(typefilename(base, tag + partfile(i, parts)));
  return files;
}

// Numbers the names, in order, that meet one before them: the lines with " 2", " 3"...,
// the bases with the tags "_2", "_3"...
void number(std::vector<DecoderName>& names, const std::vector<Decoder>& decoders,
            const std::vector<size_t>& order) {
  std::set<std::string> lines, files;
  for (size_t i : order) {
    DecoderName& n = names[i];
    const size_t parts = decoders[i].parts;
    const std::string line = n.line;
    const auto number = [](int k) { return k == 1 ? std::string() : " " + std::to_string(k); };
    const int k = firstfree(lines, [&](int k) { return partlines(line, number(k), parts); });
    n.line = partlines(line, number(k), 1).front();
    n.lines = partlines(line, number(k), parts);
    const auto tag = [](int k) { return k == 1 ? std::string() : "_" + std::to_string(k); };
    n.tag = tag(firstfree(files, [&](int k) { return partfiles(n.base, tag(k), parts); }));
    n.files = partfiles(n.base, n.tag, parts);
  }
}

}  // namespace

std::vector<DecoderName> namedecoders(const std::vector<Decoder>& decoders) {
  std::map<std::string, std::vector<const Decoder*>> byname;
  for (const Decoder& d : decoders) byname[d.model->name].push_back(&d);
  std::vector<DecoderName> names;
  for (const Decoder& d : decoders) {
    const std::string q = qualifier(d, byname[d.model->name]);
    const std::string line = d.model->name + (q.empty() ? "" : ", " + q);
    names.push_back({cutchars(line, namelength), filebase(line), "", {}, {}});
  }
  std::vector<size_t> order(decoders.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return before(decoders[a], decoders[b]); });
  number(names, decoders, order);
  return names;
}

}  // namespace decimport
