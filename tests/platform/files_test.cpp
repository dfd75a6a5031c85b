// Opening names from a person or a folder listing.
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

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
  std::string path(const char* name) const { return (dir_ / name).string(); }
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

}  // namespace
}  // namespace platform
