/*
 * Keeps a list of drivable roster entries in step with roster.xml. A change seen by the file watch
 * comes in through serveready() and serve() to reload(), which parses into a fresh Roster and
 * hands it to take() only on success. take() filters it, queues notes on the rest and swaps in the
 * new list, raising version_ only if the entries differ.
 */
#include "roster/book.h"

#include <algorithm>
#include <filesystem>
#include <utility>

namespace roster {

namespace {

// Compares id, address and function labels only: a new file name or decoder model alone doesn't
// raise version_.
bool sameentries(const std::vector<Entry>& a, const std::vector<Entry>& b) {
  const auto same = [](const Entry& x, const Entry& y) {
    if (x.id != y.id || x.address != y.address || x.functions.size() != y.functions.size())
      return false;
    // The sizes were found equal above, so j can't run past its end.
    for (auto i = x.functions.begin(), j = y.functions.begin(); i != x.functions.end(); ++i, ++j)
      if (i->first != j->first || i->second.label != j->second.label ||
          i->second.lockable != j->second.lockable)
        return false;
    return true;
  };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), same);
}

}  // namespace

Book::~Book() {
  if (watched_) platform::removewaiter(this);
}

bool Book::open(const std::string& given, std::string& why) {
  given_ = given;
  Roster r;
  if (!readindex(given, r, why)) return false;
  if (!watch_.watch(r.folder, "roster.xml", why)) return false;
  platform::addwaiter(this);
  watched_ = true;
  take(std::move(r));
  return true;
}

const Entry* Book::byname(const std::string& id) const {
  for (const Entry& e : usable_)
    if (e.id == id) return &e;
  return nullptr;
}

const Entry* Book::byaddress(int loco) const {
  for (const Entry& e : usable_)
    if (e.address == loco) return &e;
  return nullptr;
}

std::vector<std::string> Book::notes() { return std::exchange(notes_, {}); }

void Book::note(const std::string& text) {
  // said_ is never emptied, so a problem that goes away and returns isn't noted again.
  if (said_.insert(text).second) notes_.push_back("roster: " + text);
}

// What the console drives of r, and what it says of the rest.
void Book::take(Roster r) {
  std::vector<Entry> usable;
  for (const Entry& e : r.entries) {
    const std::string name = "\"" + e.id + "\"";
    if (const std::string why = unusable(e); !why.empty()) {
      note(why);
      continue;
    }
    std::error_code error;
    if (!std::filesystem::exists(r.folder + "/roster/" + e.filename, error))
      note(name + ": its file roster/" + e.filename + " is missing");
    if (!e.haslabels) note(name + " has no function labels");
    // The map is ordered by number, so its last key is the highest: labels for F0 and F6 give 6 >
    // 4.
    if (!e.functions.empty() && e.functions.rbegin()->first > MAXFUNCTION)
      note(name + " labels functions above F4; this console drives F0-F4 only");
    usable.push_back(e);
  }
  roster_ = std::move(r);
  if (!sameentries(usable, usable_)) ++version_;
  // This frees the old entries even when version_ stays, so pointers from byname() or byaddress()
  // don't outlive a reload.
  usable_ = std::move(usable);
}

// A file still half written when it is read is complete at its close, which is told
// again: one retry at once covers a read that met a rename.
void Book::reload() {
  Roster r;
  std::string why;
  if (readindex(given_, r, why) || readindex(given_, r, why)) {
    take(std::move(r));
    return;
  }
  note(why + "; the roster read before stays");
}

void Book::fds(std::vector<pollfd>& into) {
  if (watch_.fd() >= 0) into.push_back({watch_.fd(), POLLIN, 0});
}

void Book::serve() {
  if (watch_.changed()) reload();
}

bool Book::serveready(const pollfd* mine, size_t n) {
  if (n == 0 || !(mine[0].revents & POLLIN)) return false;
  const unsigned before = version_;
  const size_t told = notes_.size();
  serve();
  // serve() only appends to notes_, so a changed size means a new note.
  return version_ != before || notes_.size() != told;
}

}  // namespace roster
