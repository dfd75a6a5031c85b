#pragma once
// Shared by the tests of vurida-dec: the library fixture and a private temporary folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace decimport::test {

namespace fs = std::filesystem;

// The fixture library: the folder that holds decoders/.
inline fs::path library() { return fs::path(VURIDA_TEST_DATA) / "jmri" / "xml"; }
inline fs::path decoderfile(const std::string& name) {
  return library() / "decoders" / name;
}

inline std::string readfile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writefile(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vurida-dec-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

}  // namespace decimport::test
