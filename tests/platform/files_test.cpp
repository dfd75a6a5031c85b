// Opening names from a person or a folder listing.
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace platform {
namespace {

namespace fs = std::filesystem;

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vurida-files-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::string read(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  void write(const std::string& name, const std::string& text, fs::perms mode) const {
    std::ofstream(path(name), std::ios::binary) << text;
    fs::permissions(path(name), mode);
  }
  // Saves text under name; the reason when it was not saved, else "".
  std::string save(const std::string& name, const std::string& text) const {
    std::string why;
    const auto put = [&text](std::FILE* f) {
      return std::fwrite(text.data(), 1, text.size(), f) == text.size();
    };
    return savefile(path(name), put, why) ? "" : why.empty() ? "?" : why;
  }
  fs::perms mode(const std::string& name) const {
    return fs::status(path(name)).permissions() & fs::perms::all;
  }
  size_t entries(const fs::path& folder) const {
    return size_t(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
  }
  fs::path dir_;
};

// Only an ordinary file opens, also through a symlink; a FIFO without a writer, a
// device, a folder and a missing name are refused without waiting.
TEST_F(Files, OnlyAnOrdinaryFileOpens) {
  std::ofstream(path("plain")) << "text\n";
  ASSERT_EQ(symlink("plain", path("link").c_str()), 0);
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0666), 0);
  ASSERT_EQ(symlink("/dev/null", path("device").c_str()), 0);
  fs::create_directory(path("folder"));
  const std::pair<const char*, bool> cases[] = {{"plain", true},   {"link", true},
                                                {"fifo", false},   {"device", false},
                                                {"folder", false}, {"missing", false}};
  for (auto [name, opens] : cases) {
    std::FILE* f = openordinary(path(name));
    EXPECT_EQ(f != nullptr, opens) << name;
    if (!f) continue;
    char line[16] = {};
    EXPECT_NE(std::fgets(line, sizeof line, f), nullptr) << name;  // reads as usual
    EXPECT_STREQ(line, "text\n");
    std::fclose(f);
  }
}

using fs::perms;

TEST_F(Files, SaveReplacesTheFileWholeAndKeepsItsPermissions) {
  write("v.CFG", "old", perms::owner_read | perms::owner_write);
  EXPECT_EQ(save("v.CFG", "new"), "");
  EXPECT_EQ(read("v.CFG"), "new");
  EXPECT_EQ(mode("v.CFG"), perms::owner_read | perms::owner_write);
  EXPECT_EQ(entries(dir_), 1u) << "no temporary file left behind";
}

TEST_F(Files, ANewFileGetsTheUmasksPermissions) {
  const mode_t mask = umask(027);
  EXPECT_EQ(save("new.cv", "text"), "");
  umask(mask);
  EXPECT_EQ(read("new.cv"), "text");
  EXPECT_EQ(mode("new.cv"), perms(0640));
}

// The link stays a link; the file it points to, in another folder or not there yet,
// takes the new content with its own permissions.
TEST_F(Files, SaveThroughASymlinkReplacesTheFileItPointsTo) {
  fs::create_directory(path("elsewhere"));
  write("elsewhere/real.cv", "old", perms(0640));
  fs::create_symlink("elsewhere/real.cv", path("relative"));
  fs::create_symlink(path("relative"), path("chain"));  // absolute, to a link
  fs::create_symlink("elsewhere/notyet.cv", path("dangling"));
  const std::pair<const char*, const char*> cases[] = {{"relative", "elsewhere/real.cv"},
                                                       {"chain", "elsewhere/real.cv"},
                                                       {"dangling", "elsewhere/notyet.cv"}};
  for (auto [link, real] : cases) {
    EXPECT_EQ(save(link, link), "") << link;
    EXPECT_TRUE(fs::is_symlink(path(link))) << link;
    EXPECT_EQ(read(real), link);
  }
  EXPECT_EQ(mode("elsewhere/real.cv"), perms(0640));
  EXPECT_EQ(entries(path("elsewhere")), 2u) << "no temporary file left behind";
}

// Nothing is replaced: not a FIFO or a folder, not the old file when the writer fails,
// nothing at the end of a loop of links.
TEST_F(Files, ASaveThatFailsLeavesEverythingAsItWas) {
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0666), 0);
  fs::create_directory(path("folder"));
  fs::create_symlink("loop2", path("loop1"));
  fs::create_symlink("loop1", path("loop2"));
  write("old.cv", "old", perms(0644));
  EXPECT_EQ(save("fifo", "x"), "not an ordinary file");
  EXPECT_TRUE(fs::is_fifo(path("fifo")));
  EXPECT_EQ(save("folder", "x"), "not an ordinary file");
  EXPECT_NE(save("loop1", "x"), "");
  EXPECT_NE(save("missing/new.cv", "x"), "");
  std::string why;
  EXPECT_FALSE(savefile(
      path("old.cv"), [](std::FILE*) { return false; }, why));
  EXPECT_EQ(read("old.cv"), "old");
  EXPECT_EQ(entries(dir_), 5u) << "no temporary file left behind";
}

// A file that the user may not write is not replaced, as opening it for writing would
// not replace it: write protection guards a CV value file kept as a backup, and a
// setup. Root may write it, as everywhere, so the save runs as nobody then.
TEST_F(Files, AFileThatMayNotBeWrittenIsNotReplaced) {
  fs::permissions(dir_, perms::all);  // the folder itself can be written by anyone
  write("backup.cv", "old", perms(0444));
  const auto saveasuser = [this] {
    if (geteuid() != 0) return save("backup.cv", "new");
    const pid_t child = fork();
    if (child == 0) {
      const bool dropped = setgid(65534) == 0 && setuid(65534) == 0;
      _exit(!dropped ? 2 : save("backup.cv", "new") == "open: Permission denied" ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? std::string("open: Permission denied")
                                                         : "saved, or no such user";
  };
  EXPECT_EQ(saveasuser(), "open: Permission denied");
  EXPECT_EQ(read("backup.cv"), "old");
  EXPECT_EQ(mode("backup.cv"), perms(0444));
  EXPECT_EQ(entries(dir_), 1u) << "no temporary file left behind";
}

}  // namespace
}  // namespace platform
