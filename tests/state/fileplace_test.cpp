// Where the setup and context files are read and written.
#include "state/fileplace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

class Places : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vurida-places-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "conf");
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string at(const char* name) const { return (dir / name).string(); }
  fs::path dir;
};

TEST_F(Places, BesideTheProgramWhileItsFolderCanBeWritten) {
  std::ofstream(at("conf/vurida.CFG")) << "x";  // a setup there changes nothing
  const FilePlace p = fileplace(at("bin/vurida"), ".CFG", Copy::writable, at("conf"));
  EXPECT_EQ(p.readname, at("bin/vurida.CFG"));
  EXPECT_EQ(p.savename, at("bin/vurida.CFG"));
  EXPECT_EQ(p.folder, at("bin"));
  EXPECT_TRUE(p.beside);
}

TEST_F(Places, InTheConfigFolderWhenTheProgramsFolderCannotBeWritten) {
  const FilePlace p = fileplace(at("bin/PROG.EXE"), ".CTX", Copy::readonly, at("conf"));
  EXPECT_EQ(p.savename, at("conf/PROG.CTX"));
  EXPECT_EQ(p.folder, at("conf"));
  EXPECT_FALSE(p.beside);
  EXPECT_EQ(p.readname, at("bin/PROG.CTX")) << "nothing saved yet: a file beside is read";

  std::ofstream(at("conf/PROG.CTX")) << "x";
  EXPECT_EQ(fileplace(at("bin/PROG.EXE"), ".CTX", Copy::readonly, at("conf")).readname,
            at("conf/PROG.CTX"))
      << "once saved there, the configuration folder's file is read";
}

// An installed program keeps its files in the configuration folder whoever runs it,
// root too, who can write the program's folder: nothing is read or saved beside it.
TEST_F(Places, InTheConfigFolderForAnInstalledProgram) {
  std::ofstream(at("bin/vurida.CFG")) << "x";  // left there by an older version
  const FilePlace p = fileplace(at("bin/vurida"), ".CFG", Copy::installed, at("conf"));
  EXPECT_EQ(p.readname, at("conf/vurida.CFG"));
  EXPECT_EQ(p.savename, at("conf/vurida.CFG"));
  EXPECT_EQ(p.folder, at("conf"));
  EXPECT_FALSE(p.beside);
  EXPECT_TRUE(p.installed);
}

// The install is told by the documentation that it puts beside the bin folder.
TEST_F(Places, TheInstallIsToldByItsDocumentationFolder) {
  setenv("XDG_CONFIG_HOME", at("conf").c_str(), 1);
  EXPECT_EQ(fileplace(at("bin/vurida"), ".CFG").savename, at("bin/vurida.CFG"));
  fs::create_directories(dir / "share/doc/vurida");
  const FilePlace p = fileplace(at("bin/vurida"), ".CFG");
  EXPECT_EQ(p.savename, at("conf/vurida/vurida.CFG"));
  EXPECT_TRUE(p.installed);
  unsetenv("XDG_CONFIG_HOME");
}

TEST_F(Places, BesideWhenThereIsNoConfigFolder) {
  const FilePlace p = fileplace(at("bin/vurida"), ".CFG", Copy::readonly, "");
  EXPECT_EQ(p.savename, at("bin/vurida.CFG"));
  EXPECT_TRUE(p.beside);
}

TEST_F(Places, TheFirstSaveCreatesTheConfigFolder) {
  const FilePlace p =
      fileplace(at("bin/vurida"), ".CFG", Copy::readonly, at("home/.config/vurida"));
  std::string why;
  ASSERT_TRUE(preparesave(p, why)) << why;
  EXPECT_TRUE(fs::is_directory(at("home/.config/vurida")));

  std::ofstream(at("file")) << "x";
  EXPECT_FALSE(
      preparesave(fileplace(at("bin/vurida"), ".CFG", Copy::readonly, at("file/vurida")), why));
  EXPECT_NE(why.find("setup file " + at("file/vurida/vurida.CFG") + " not saved"),
            std::string::npos)
      << why;
}

}  // namespace
