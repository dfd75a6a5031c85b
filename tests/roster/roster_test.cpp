/*
 * Checks the reading of a JMRI roster at two levels. The first tests read the fixture's index with
 * readindex, pick an entry from it, and pass that entry to unusable or readvalues, which opens the
 * entry's own file. The BookTest cases work on a private copy of the folder, since they rewrite
 * the index while a Book watches it. There the order matters: open, take the notes, rewrite, poll
 * the Book's descriptor, then serveready, after which the lookups show the new state.
 */
#include "roster/roster.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "roster/book.h"

namespace {

const std::string FIXTURE = std::string(VURIDA_TEST_DATA) + "/roster";

// EXPECT rather than ASSERT, because ASSERT can return only from a void function. After a failed
// read the caller still gets a roster, and its own checks fail in turn.
roster::Roster fixture() {
  roster::Roster r;
  std::string why;
  EXPECT_TRUE(roster::readindex(FIXTURE + "/roster.xml", r, why)) << why;
  return r;
}

// The result refers into r, so r must outlive it. An unknown id records a failure and gives an
// empty entry, static so that the reference stays valid and the test can go on.
const roster::Entry& entry(const roster::Roster& r, const std::string& id) {
  for (const roster::Entry& e : r.entries)
    if (e.id == id) return e;
  ADD_FAILURE() << "no entry " << id;
  static const roster::Entry none;
  return none;
}

TEST(Roster, IndexAsJmriWritesItGivenAsFileOrFolder) {
  for (const std::string& given : {FIXTURE + "/roster.xml", FIXTURE}) {
    roster::Roster r;
    std::string why;
    ASSERT_TRUE(roster::readindex(given, r, why)) << why;
    std::vector<std::string> ids;
    for (const roster::Entry& e : r.entries) ids.push_back(e.id);
    // The order counts too, and it is not alphabetical: "Old 5" comes last.
    EXPECT_EQ(ids, (std::vector<std::string>{"BNSF 9647", "BR 218 456-3", "K\u00f6f II", "Long 10",
                                             "SP 1487", "Switcher 7", "V 100 2335", "Old 5"}));
  }
}

TEST(Roster, AddressesAndLabels) {
  const roster::Roster r = fixture();
  struct Case {
    const char* id;
    int address;
    bool longaddress;
  } cases[] = {{"BNSF 9647", 9647, true},
               {"Long 10", 10, true},
               {"K\u00f6f II", 6, false},
               {"Old 5", 5, false}};
  for (const Case& c : cases) {
    const roster::Entry& e = entry(r, c.id);
    EXPECT_EQ(e.address, c.address) << c.id;
    EXPECT_EQ(e.longaddress, c.longaddress) << c.id;
  }
  const roster::Entry& kof = entry(r, "K\u00f6f II");
  EXPECT_EQ(kof.filename, "K_f_II.xml");
  EXPECT_EQ(kof.decodermodel, "LokSound 5");
  ASSERT_EQ(kof.functions.size(), 5u);
  EXPECT_EQ(kof.functions.at(2).label, "Horn");
  EXPECT_FALSE(kof.functions.at(2).lockable);
  EXPECT_TRUE(kof.functions.at(1).lockable);
  // The keys are function numbers and may have gaps: five labels, one of them for F8.
  EXPECT_TRUE(kof.functions.count(8));
  EXPECT_FALSE(entry(r, "Switcher 7").haslabels);
  EXPECT_FALSE(entry(r, "Old 5").haslabels);
}

TEST(Roster, OnlyShortAddressesOneTo127AreDriven) {
  const roster::Roster r = fixture();
  const std::string only = "; this console drives short addresses 1-127 only; skipped";
  EXPECT_EQ(roster::unusable(entry(r, "BNSF 9647")), "\"BNSF 9647\" has long address 9647" + only);
  EXPECT_EQ(roster::unusable(entry(r, "Long 10")), "\"Long 10\" has long address 10" + only);
  EXPECT_EQ(roster::unusable(entry(r, "V 100 2335")), "");
  // Built by hand to reach each refusal alone: address 0 is out of range, -1 means none was given,
  // and address 3 is valid, so that only the protocol can be at fault.
  roster::Entry e;
  e.id = "Zero";
  e.address = 0;
  EXPECT_EQ(roster::unusable(e), "\"Zero\" has address 0" + only);
  e.address = -1;
  EXPECT_EQ(roster::unusable(e), "\"Zero\" has no address; skipped");
  e.address = 3;
  e.protocol = "mfx";
  EXPECT_EQ(roster::unusable(e),
            "\"Zero\" is a mfx locomotive; this console drives DCC only; skipped");
}

TEST(Roster, ValuesAsStoredWithIndexedOnesCounted) {
  const roster::Roster r = fixture();
  roster::Values v;
  std::string why;
  ASSERT_TRUE(roster::readvalues(r, entry(r, "K\u00f6f II"), v, why)) << why;
  // The pairs are CV and value in the order expected from the file, not sorted: CV 1 comes sixth.
  // Indexed values are left out of the list and only counted.
  EXPECT_EQ(v.cvs, (std::vector<std::pair<int, int>>{{2, 15},
                                                     {3, 4},
                                                     {4, 4},
                                                     {5, 255},
                                                     {6, 128},
                                                     {1, 6},
                                                     {17, 192},
                                                     {18, 6},
                                                     {29, 6},
                                                     {7, 23},
                                                     {8, 151}}));
  EXPECT_EQ(v.indexed, 2);
  // Written on Windows (CR LF); a CV beyond the table and a value beyond a byte skipped.
  ASSERT_TRUE(roster::readvalues(r, entry(r, "V 100 2335"), v, why)) << why;
  // The same v is used again, so a read must replace what it held; otherwise these three pairs
  // would follow the eleven from before.
  EXPECT_EQ(v.cvs, (std::vector<std::pair<int, int>>{{1, 35}, {29, 6}, {3, 8}}));
  EXPECT_EQ(v.skipped, 2);
  // 2.x: a CV beside <values>, an indexed value of the old form.
  ASSERT_TRUE(roster::readvalues(r, entry(r, "Old 5"), v, why)) << why;
  EXPECT_EQ(v.cvs, (std::vector<std::pair<int, int>>{{1, 5}}));
  EXPECT_EQ(v.indexed, 1);
  // The index lists this locomotive but its file is missing; the message has to name that file.
  EXPECT_FALSE(roster::readvalues(r, entry(r, "SP 1487"), v, why));
  EXPECT_NE(why.find("SP_1487.xml"), std::string::npos) << why;
}

TEST(Roster, AFileNameFromTheIndexStaysInsideRoster) {
  const roster::Roster r = fixture();
  for (const char* name : {"../roster.xml", "/etc/passwd", "..", ""}) {
    // Starts from an entry whose file reads well, so that only the changed name can make the read
    // fail.
    roster::Entry e = entry(r, "K\u00f6f II");
    e.filename = name;
    roster::Values v;
    std::string why;
    EXPECT_FALSE(roster::readvalues(r, e, v, why)) << name;
  }
}

TEST(Roster, NoRosterIsSaid) {
  roster::Roster r;
  std::string why;
  EXPECT_FALSE(roster::readindex("/nonexistent/roster.xml", r, why));
  EXPECT_NE(why.find("/nonexistent/roster.xml"), std::string::npos) << why;
  // This file exists, but it describes one locomotive and is no index, so it must be refused as
  // well.
  EXPECT_FALSE(roster::readindex(FIXTURE + "/roster/K_f_II.xml", r, why));
}

// A copy of the fixture that a test may rewrite as JMRI does.
class BookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folder; a
    // leftover folder of the same name is removed before the copy.
    dir_ = std::filesystem::temp_directory_path() / ("vurida-roster-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::copy(FIXTURE, dir_, std::filesystem::copy_options::recursive);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string text() const {
    std::ifstream in(dir_ / "roster.xml");
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Written beside and renamed into place.
  void rewrite(const std::string& t) const {
    // The temporary stream closes at the end of this statement, so the text is complete on disk
    // before the rename puts it in place.
    std::ofstream(dir_ / "roster.xml.new") << t;
    std::filesystem::rename(dir_ / "roster.xml.new", dir_ / "roster.xml");
  }
  std::filesystem::path dir_;
};

TEST_F(BookTest, DrivesWhatItCanAndSaysEachProblemOnce) {
  roster::Book book;
  std::string why;
  ASSERT_TRUE(book.open(dir_.string(), why)) << why;
  std::vector<std::string> ids;
  for (const roster::Entry& e : book.entries()) ids.push_back(e.id);
  // Of the eight entries five remain. "SP 1487" stays although its file is missing: that earns a
  // note, not a refusal.
  EXPECT_EQ(ids, (std::vector<std::string>{"K\u00f6f II", "SP 1487", "Switcher 7", "V 100 2335",
                                           "Old 5"}));
  const std::vector<std::string> notes = book.notes();
  const std::vector<std::string> wanted = {
      "roster: \"BNSF 9647\" has long address 9647; this console drives short addresses 1-127 "
      "only; skipped",
      "roster: \"K\u00f6f II\" labels functions above F4; this console drives F0-F4 only",
      "roster: \"SP 1487\": its file roster/SP_1487.xml is missing",
      "roster: \"Switcher 7\" has no function labels", "roster: \"Old 5\" has no function labels"};
  for (const std::string& w : wanted)
    EXPECT_NE(std::find(notes.begin(), notes.end(), w), notes.end()) << w;
  // The exact count catches a repeated note, which the search for the wanted texts would miss.
  EXPECT_EQ(notes.size(), 7u);
  EXPECT_EQ(book.byaddress(35)->id, "V 100 2335");
  EXPECT_EQ(book.byname("Old 5")->address, 5);
  EXPECT_EQ(book.byaddress(9647), nullptr);
  // Nothing changed on disk, so a second reading must not repeat the notes already taken.
  book.reload();
  EXPECT_TRUE(book.notes().empty());
}

TEST_F(BookTest, ReadAgainWhenJmriRewritesItAndKeptWhenBroken) {
  roster::Book book;
  std::string why;
  ASSERT_TRUE(book.open(dir_.string(), why)) << why;
  // Takes away the notes from opening, so that the count at the end sees only what the broken file
  // adds.
  book.notes();
  const unsigned before = book.version();
  std::string t = text();
  // Only the name changes; the address stays 35, so the same lookup shows whether the new index
  // was read.
  t.replace(t.find("V 100 2335"), 10, "V 100 2336");
  rewrite(t);
  std::vector<pollfd> fds;
  book.fds(fds);
  ASSERT_EQ(fds.size(), 1u);
  // The descriptor becomes readable when the index is replaced; two seconds is the limit for a
  // notice that never comes.
  ASSERT_EQ(poll(fds.data(), 1, 2000), 1);
  EXPECT_TRUE(book.serveready(fds.data(), 1));
  EXPECT_GT(book.version(), before);
  EXPECT_EQ(book.byaddress(35)->id, "V 100 2336");

  // The cut leaves the XML unfinished, so the Book is told of a change but cannot read it.
  rewrite(t.substr(0, t.size() / 2));  // half a file
  fds[0].revents = 0;
  ASSERT_EQ(poll(fds.data(), 1, 2000), 1);
  book.serveready(fds.data(), 1);
  // The failed read must leave the entries from the last good one, including the new name.
  EXPECT_EQ(book.byaddress(35)->id, "V 100 2336");
  const std::vector<std::string> notes = book.notes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("the roster read before stays"), std::string::npos) << notes[0];
}

}  // namespace
