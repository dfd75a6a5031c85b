// The configuration folder from the environment, and creating it.
#include "platform/folders.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace platform {
namespace {

namespace fs = std::filesystem;

// One environment and the folder it must give. Only xdg may be null; home goes to setenv as it
// stands.
struct ConfigCase {
  const char* xdg;  // nullptr: unset
  const char* home;
  const char* expected;
};

TEST(FolderOf, IsWhatHoldsThePath) {
  // The root keeps its slash instead of ending up empty, and a bare name lies in the current
  // folder.
  const std::pair<const char*, const char*> cases[] = {
      {"vurida", "."}, {"/vurida", "/"}, {"/usr/local/bin/vurida", "/usr/local/bin"}};
  for (const auto& [path, folder] : cases) EXPECT_EQ(folderof(path), folder) << path;
}

TEST(ConfigFolder, FollowsXdgConfigHomeElseHome) {
  const ConfigCase cases[] = {
      {"/x/conf", "/home/u", "/x/conf/vurida"},
      {nullptr, "/home/u", "/home/u/.config/vurida"},
      {"", "/home/u", "/home/u/.config/vurida"},
      {"relative/conf", "/home/u", "/home/u/.config/vurida"},  // only absolute paths count
  };
  // Each round sets or unsets both variables, so nothing of the case before it leaks into the
  // next; the process keeps the last values afterwards.
  for (const ConfigCase& k : cases) {
    if (k.xdg)
      setenv("XDG_CONFIG_HOME", k.xdg, 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", k.home, 1);
    EXPECT_EQ(configfolder(), k.expected) << (k.xdg ? k.xdg : "(unset)");
  }
}

TEST(ConfigFolder, WithoutHomeTheAccountsHomeFolder) {
  unsetenv("XDG_CONFIG_HOME");
  // With HOME gone as well, the password database is what the expected value comes from.
  unsetenv("HOME");
  const passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(configfolder(), std::string(pw->pw_dir) + "/.config/vurida");
}

class Folders : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the six X's, so this must be a writable array; dir can
    // take the name only after the call.
    char pattern[] = "/tmp/vurida-folders-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(Folders, MakesTheMissingFoldersPrivate) {
  // Both levels are missing, so one call has to create the parent as well as the target.
  const std::string target = (dir / "conf/vurida").string();
  std::string why;
  ASSERT_TRUE(makefolders(target, why)) << why;
  for (const fs::path& p : {dir / "conf", dir / "conf/vurida"}) {
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    // The mask drops the file type bits. Folders made with mode 0777 under the common umask 022
    // would show 0755 here.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
  EXPECT_TRUE(makefolders(target, why)) << "an existing folder will do: " << why;
  EXPECT_TRUE(canwrite(target));
  EXPECT_FALSE(canwrite((dir / "missing").string()));
}

TEST_F(Folders, AFileInTheWayIsReported) {
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // loop. It is first the target itself, then the parent of the target, and the message has to
  // contain its path both times.
  std::ofstream(dir / "conf") << "x";
  for (const fs::path& target : {dir / "conf", dir / "conf/vurida"}) {
    std::string why;
    EXPECT_FALSE(makefolders(target.string(), why)) << target;
    EXPECT_NE(why.find((dir / "conf").string()), std::string::npos) << why;
  }
}

}  // namespace
}  // namespace platform
