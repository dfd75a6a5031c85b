// File names, the setup file and the context file.
#include "state/setupfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "state/image.h"
#include "state/tables.h"

namespace {

namespace fs = std::filesystem;
using bytes = std::vector<uint8_t>;

// A fresh directory per test, removed at its end.
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() replaces the X's in this string with the name it made, so the string is used as
    // the path only afterwards.
    std::string pattern = (fs::temp_directory_path() / "vurida-state-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  // The triggers are put back here; for the setup tables there is resettables().
  void TearDown() override {
    fs::remove_all(dir);
    numfx = 0;
    for (fx& f : sfx) f = fx{};
  }
  std::string path(const char* name) const { return (dir / name).string(); }
  static void write(const std::string& file, const std::string& content) {
    std::ofstream(file, std::ios::binary) << content;
  }
  static bytes read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  fs::path dir;
};

// The whole setup image of the tables as they stand.
bytes tableimage() {
  // The order is the file's: 128 locos of 12 bytes make 1536, nine hand throttles of 30 make 270,
  // and 16 bytes of config end at 1822.
  bytes out;
  const auto add = [&out](const auto& record, size_t size) {
    bytes b(size);
    pack(record, b.data());
    out.insert(out.end(), b.begin(), b.end());
  };
  for (const trinfo& t : locos) add(t, trinfosize);
  for (const thinfo& t : throttle) add(t, thinfosize);
  add(c, configsize);
  return out;
}

void resettables() {
  for (trinfo& t : locos) t = trinfo{};
  for (thinfo& t : throttle) t = thinfo{};
  c = config{};
}

// Touches entries in the middle and the last of each array (127 and 8), so that a wrong count or a
// shifted offset changes the image.
void changetables() {
  locos[5].active = -1;
  locos[5].speed = 17;
  locos[5].throttle = 3;
  locos[127].inv = -1;
  locos[127].flags[4] = 2;
  throttle[2].max = 412;
  throttle[2].min = 38;
  throttle[2].type = TYPE_B;
  throttle[2].lastkeytime = 1573039;
  throttle[8].dir = -1;
  throttle[8].flags[1] = 1;
  c.quiet = 0;
  c.curdec = 10;
  c.refresh = 1;
}

// The first .EXE in the whole path counts, and all from there on is dropped: /a.EXE/b.EXE gives
// /a.CFG, and PROG.EXEC loses its C too. Other spellings such as .exe do not match, so the
// extension is added behind them.
TEST(FileName, FirstCapitalExeReplacedElseAppended) {
  struct Case {
    const char* program;
    const char* ext;
    const char* expected;
  };
  const Case cases[] = {
      {"C:\\RAIL\\PROG.EXE", ".CFG", "C:\\RAIL\\PROG.CFG"},
      {"C:\\RAIL\\PROG.EXE", ".CTX", "C:\\RAIL\\PROG.CTX"},
      {"/x/vurida", ".CFG", "/x/vurida.CFG"},
      {"build/vurida", ".CTX", "build/vurida.CTX"},
      {"/a.EXE/b.EXE", ".CFG", "/a.CFG"},
      {"/x/PROG.EXEC", ".CFG", "/x/PROG.CFG"},
      {"/x/prog.exe", ".CFG", "/x/prog.exe.CFG"},
      {"/x/PROG.Exe", ".CTX", "/x/PROG.Exe.CTX"},
  };
  for (const auto& k : cases) EXPECT_EQ(filename(k.program, k.ext), k.expected) << k.program;
}

TEST_F(Files, SaveWritesTheTablesBackToBack) {
  changetables();
  std::string why;
  ASSERT_TRUE(savesetup(path("v.CFG"), why)) << why;
  const bytes file = read(path("v.CFG"));
  ASSERT_EQ(file.size(), setupsize);
  EXPECT_EQ(file, tableimage());
  bytes expected(configsize);
  pack(c, expected.data());
  EXPECT_EQ(bytes(file.begin() + 1806, file.end()), expected);  // c last, after 1536 + 270
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1)
      << "no temporary file left behind";
}

// The setup file behind a symlink, as when the program's folder links it elsewhere.
TEST_F(Files, SaveThroughASymlinkKeepsTheLinkAndTheFilesMode) {
  write(path("real.CFG"), "old");
  // Owner-only permissions, which a newly created file would not normally have, so a save that
  // replaced the file without keeping its mode would show.
  fs::permissions(path("real.CFG"), fs::perms::owner_read | fs::perms::owner_write);
  // The link's target is relative and so counts from the link's own folder, not from the working
  // directory.
  fs::create_symlink("real.CFG", path("v.CFG"));
  changetables();
  std::string why;
  ASSERT_TRUE(savesetup(path("v.CFG"), why)) << why;
  // Renaming a new file onto the link's name would turn the link into a plain file.
  EXPECT_TRUE(fs::is_symlink(path("v.CFG")));
  EXPECT_EQ(read(path("real.CFG")), tableimage());
  EXPECT_EQ(fs::status(path("real.CFG")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  resettables();
}

TEST_F(Files, SetupRoundTrip) {
  changetables();
  const bytes saved = tableimage();
  std::string why;
  ASSERT_TRUE(savesetup(path("v.CFG"), why)) << why;
  resettables();
  // Without a real difference here, a load that did nothing would pass.
  ASSERT_NE(tableimage(), saved);
  loadsetup(path("v.CFG"));
  EXPECT_EQ(tableimage(), saved);
  EXPECT_EQ(locos[5].active, -1);
  EXPECT_EQ(throttle[2].lastkeytime, 1573039);
  EXPECT_EQ(c.curdec, 10);
  resettables();
}

TEST_F(Files, SaveReplacesAnOldFile) {
  // Longer than the 1822 bytes of a setup, so that old bytes left at the end would show.
  write(path("v.CFG"), std::string(3000, 'x'));
  std::string why;
  ASSERT_TRUE(savesetup(path("v.CFG"), why)) << why;
  EXPECT_EQ(read(path("v.CFG")), tableimage());
}

TEST_F(Files, ShortSetupFileFillsAsFarAsItReaches) {
  // locos[0] whole, then the first 8 bytes of locos[1]: spmode, speed, the bits, 3 flags.
  const bytes file = {0x01, 0x00, 0x0D, 0x00, 0x05, 0x01, 0x00, 0x00, 0x00, 0x01,
                      0x08, 0x00, 0x01, 0x00, 0x1F, 0x00, 0x02, 0x02, 0x01, 0x01};
  write(path("v.CFG"), std::string(file.begin(), file.end()));
  bytes expected = tableimage();
  // Lays the 20 bytes over the current image, 12 for locos[0] and 8 for locos[1]. The file ends
  // between flags[2] and flags[3] of locos[1], so all from flags[3] on must keep its value.
  std::copy(file.begin(), file.end(), expected.begin());
  loadsetup(path("v.CFG"));
  EXPECT_EQ(tableimage(), expected);
  EXPECT_EQ(locos[0].throttle, 8);
  EXPECT_EQ(locos[1].spmode, 1);
  EXPECT_EQ(locos[1].speed, 31);
  EXPECT_EQ(locos[1].dir, -1);
  EXPECT_EQ(locos[1].flags[2], 1);
  EXPECT_EQ(locos[1].flags[3], 0);
  EXPECT_EQ(locos[1].throttle, 0);
  EXPECT_EQ(locos[2], trinfo{});
  EXPECT_EQ(c, config{});
  resettables();
}

TEST_F(Files, LongerSetupFileReadsOnly1822Bytes) {
  changetables();
  bytes file = tableimage();
  resettables();
  // Ten extra bytes, which must neither reach the tables nor make the load fail.
  file.resize(setupsize + 10, 0x55);
  write(path("v.CFG"), std::string(file.begin(), file.end()));
  loadsetup(path("v.CFG"));
  EXPECT_EQ(tableimage(), bytes(file.begin(), file.begin() + setupsize));
  resettables();
}

TEST_F(Files, MissingOrUnreadableSetupChangesNothing) {
  // Changed tables, so a load that fell back to initial values would be noticed too.
  changetables();
  const bytes before = tableimage();
  loadsetup(path("none.CFG"));
  EXPECT_EQ(tableimage(), before);
  loadsetup(dir.string());  // a directory opens but cannot be read
  EXPECT_EQ(tableimage(), before);
  ASSERT_EQ(mkfifo(path("fifo.CFG").c_str(), 0666), 0);
  loadsetup(path("fifo.CFG"));  // no writer: opening it must not wait for one
  EXPECT_EQ(tableimage(), before);
  resettables();
}

TEST_F(Files, AContextNameThatIsNoOrdinaryFileGivesNoTriggers) {
  ASSERT_EQ(mkfifo(path("fifo.CTX").c_str(), 0666), 0);
  fs::create_directory(path("dir.CTX"));
  for (const char* name : {"fifo.CTX", "dir.CTX"}) {
    // A count left from before must go to zero, even when nothing can be read.
    numfx = 3;
    loadcontext(path(name));
    EXPECT_EQ(numfx, 0) << name;
  }
}

TEST_F(Files, FailedSaveLeavesTheOldFile) {
  const std::string old = "the old setup";
  write(path("v.CFG"), old);
  fs::create_directory(path("sub.CFG"));
  changetables();
  const std::string targets[] = {
      path("missing/v.CFG"),  // its directory does not exist
      path("sub.CFG"),        // the target is a directory
  };
  // Both failures must name the target in why and leave the folder as it was: v.CFG and sub.CFG
  // are the two entries counted at the end.
  for (const auto& target : targets) {
    std::string why;
    EXPECT_FALSE(savesetup(target, why)) << target;
    EXPECT_NE(why.find(target), std::string::npos) << why;
  }
  EXPECT_EQ(read(path("v.CFG")), bytes(old.begin(), old.end()));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2)
      << "the temporary file is removed";
  resettables();
}

struct ContextCase {
  const char* name;
  std::string file;
  std::vector<fx> expected;
};

// Takes the values as stored in sfx, not as written in the file.
fx trigger(int16_t loco, int16_t spd, int16_t dir, int16_t func) {
  fx f;
  f.loco = loco;
  f.spd = spd;
  f.dir = dir;
  f.func = func;
  return f;
}

// Pads s with blanks to n characters.
std::string piece(const std::string& s, size_t n) { return s + std::string(n - s.size(), ' '); }

// Speed is stored three higher, except that 0 stays 0, and the function one lower: 3 10 1 2
// becomes 3, 13, 1, 1. Missing numbers count as 0, so an empty line is a trigger with function -1.
// Lines are taken in pieces of at most 79 characters, so 200 characters give 79 + 79 + 42, three
// triggers; the first piece is the heading and is skipped.
TEST_F(Files, ContextFile) {
  const fx blank = trigger(0, 0, 0, -1);
  // After exactly 79 characters the line end is still unread and forms an empty line of its own.
  const ContextCase cases[] = {
      {"heading only", "loco speed dir func\n", {}},
      {"heading without line end", "heading", {}},
      {"empty file", "", {}},
      {"three triggers",
       "loco spd dir func\n3 10 1 2\n3 0 2 5\n7 28 0 1\n",
       {trigger(3, 13, 1, 1), trigger(3, 0, 2, 4), trigger(7, 31, 0, 0)}},
      {"CR LF line ends, last line unterminated",
       "heading\r\n3 10 1 2\r\n7 28 0 1",
       {trigger(3, 13, 1, 1), trigger(7, 31, 0, 0)}},
      {"empty and short lines", "h\n\n\r\n5 4\nfoo\n", {blank, blank, trigger(5, 7, 0, -1), blank}},
      {"out of range values stored as read", "h\n300 -1 9 0\n", {trigger(300, 2, 9, -1)}},
      {"a 200-character line counts as three lines",
       "h\n" + piece("10 1 0 1", 79) + piece("11 2 0 2", 79) + piece("12 3 0 3", 42) +
           "\n13 4 0 4\n",
       {trigger(10, 4, 0, 0), trigger(11, 5, 0, 1), trigger(12, 6, 0, 2), trigger(13, 7, 0, 3)}},
      {"a line of exactly 79 characters leaves its line end as a line",
       "h\n" + piece("1 1 1 1", 79) + "\n2 2 2 2\n",
       {trigger(1, 4, 1, 0), blank, trigger(2, 5, 2, 1)}},
      {"a long heading goes on as a trigger",
       piece("heading", 79) + "1 1 1 1\n2 2 2 2\n",
       {trigger(1, 4, 1, 0), trigger(2, 5, 2, 1)}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    write(path("v.CTX"), k.file);
    loadcontext(path("v.CTX"));
    // Stops at a wrong count, before the loop compares entries that were not loaded. The cases run
    // one after another on the same table, so each load must also start from zero.
    ASSERT_EQ(numfx, static_cast<int16_t>(k.expected.size()));
    for (size_t i = 0; i < k.expected.size(); ++i) EXPECT_EQ(sfx[i], k.expected[i]) << i;
  }
}

TEST_F(Files, ContextFileStopsAtFiftyTriggers) {
  std::string file = "heading\n";
  // Sixty lines against room for 50; each has its own loco number, so the ones kept are known to
  // be the first.
  for (int i = 1; i <= 60; ++i) file += std::to_string(i) + " 1 0 1\n";
  write(path("v.CTX"), file);
  loadcontext(path("v.CTX"));  // the sanitizer build catches a store past sfx
  EXPECT_EQ(numfx, NFX);
  for (int i = 0; i < NFX; ++i) EXPECT_EQ(sfx[i], trigger(static_cast<int16_t>(i + 1), 4, 0, 0));
}

TEST_F(Files, MissingContextFileGivesNoTriggers) {
  numfx = 3;
  loadcontext(path("none.CTX"));
  EXPECT_EQ(numfx, 0);
}

}  // namespace
