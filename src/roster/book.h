#pragma once
// The roster as the console uses it while it runs: the entries that it can drive, read
// again whenever JMRI rewrites roster.xml, and what could not be used of it, each said
// once. A roster.xml that does not read (half written, say) is tried again once, then
// said, and the roster read before stays.
#include <set>
#include <string>
#include <vector>

#include "platform/filewatch.h"
#include "platform/waiters.h"
#include "roster/roster.h"

namespace roster {

// The highest function that the console drives (F0 the light, F1-F4).
constexpr int MAXFUNCTION = 4;

class Book : public platform::Waiter {
 public:
  Book() = default;
  ~Book() override;
  Book(const Book&) = delete;
  Book& operator=(const Book&) = delete;

  // Reads the roster given (roster.xml or its folder) and watches it. False, with the
  // reason, when it cannot be read.
  bool open(const std::string& given, std::string& why);
  // The entries the console can drive, in roster order.
  const std::vector<Entry>& entries() const { return usable_; }
  // The first entry of that name, or of that short address; nullptr for none.
  const Entry* byname(const std::string& id) const;
  const Entry* byaddress(int loco) const;
  // Counts the readings that changed the entries.
  unsigned version() const { return version_; }
  // What the console has not yet been told of the roster, each problem once.
  std::vector<std::string> notes();

  // Reads the roster again, as a change of roster.xml does.
  void reload();

  void fds(std::vector<pollfd>& into) override;
  void serve() override;
  bool serveready(const pollfd* mine, size_t n) override;

 private:
  void take(Roster r);
  void note(const std::string& text);

  std::string given_;
  Roster roster_;
  std::vector<Entry> usable_;
  unsigned version_ = 0;
  platform::FileWatch watch_;
  bool watched_ = false;
  std::set<std::string> said_;
  std::vector<std::string> notes_;
};

}  // namespace roster
