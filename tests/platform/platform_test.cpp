/*
 * Checks the search for files by extension, the path of the running program, the list of
 * diagnostics and the routing of port accesses to devices. The file search takes no folder, so its
 * fixture moves the whole process into a temporary one. The diagnostics are also shared by the
 * process, while the port test builds its own objects.
 */
#include "platform/platform.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace platform {
namespace {

namespace fs = std::filesystem;

// Runs in a fresh temporary directory and goes back afterwards.
class InTempDir : public testing::Test {
 protected:
  void SetUp() override {
    back_ = fs::current_path();
    char pattern[] = "/tmp/vurida-platform-XXXXXX";
    dir_ = mkdtemp(pattern);
    fs::current_path(dir_);
  }
  void TearDown() override {
    // Leave the folder before deleting it, or the process would stand in one that is gone.
    fs::current_path(back_);
    fs::remove_all(dir_);
  }
  static void touch(const std::string& name) { std::ofstream(name) << "x"; }

 private:
  fs::path back_, dir_;
};

TEST_F(InTempDir, FindfilesTakesRegularVisibleFilesInNameOrder) {
  // Two names match. The others fail on the leading dot, on another extension, on an ending after
  // the extension, or for want of the dot.
  for (const char* name : {"b.dec", "A.DEC", ".hidden.DEC", "c.txt", "x.Dec.bak", "DEC"})
    touch(name);
  // Matches by name but is a folder, so it must not be listed.
  fs::create_directory("X.DEC");
  EXPECT_EQ(findfiles(".DEC"), (std::vector<std::string>{"A.DEC", "b.dec"}));
  EXPECT_EQ(findfiles(".dec"), (std::vector<std::string>{"A.DEC", "b.dec"}));
  EXPECT_TRUE(findfiles(".CV").empty());
}

TEST(ProgramPath, IsThisBinary) {
  const std::string path = programpath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/');
  EXPECT_TRUE(path.ends_with("platform_tests"));
}

TEST(Diagnostics, AreKeptInOrder) {
  diagnostic("first");
  diagnostic("second");
  // With fewer than two entries, size() - 2 below would wrap around.
  ASSERT_GE(diagnostics().size(), 2u);
  EXPECT_EQ(diagnostics()[diagnostics().size() - 2], "first");
  EXPECT_EQ(diagnostics().back(), "second");
}

// A flood keeps the first hundred and counts the rest.
TEST(Diagnostics, AreBoundedAndCountTheRest) {
  for (int i = 0; i < 100000; ++i) diagnostic("bad line " + std::to_string(i));
  const std::vector<std::string> kept = diagnostics();
  ASSERT_EQ(kept.size(), 101u);
  EXPECT_EQ(kept[0], "bad line 0");
  EXPECT_EQ(kept[99], "bad line 99");
  EXPECT_EQ(kept[100], "... and 99900 more");
}

TEST(Ports, FirstOwnerAnswersAndDevicesAttachOnce) {
  ParallelPort a, b;
  int writes = 0;
  a.onwrite = [&](uint16_t, uint8_t) { ++writes; };
  Ports ports;
  ports.attach(&a);
  // Were the device listed twice, one write could count twice and one detach would leave it
  // attached.
  ports.attach(&a);
  ports.attach(&b);
  ports.out(0x378, 7);
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(a.data(), 7);
  EXPECT_EQ(b.data(), 0);
  ports.detach(&a);
  EXPECT_EQ(ports.in(0x378), 0);  // b answers now
}

}  // namespace
}  // namespace platform
