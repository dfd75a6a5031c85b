// The type file's text and name, and how it is written.
#include "decimport/typefile.h"

#include <sys/stat.h>

#include "decimport/decfixture.h"

namespace decimport::test {
namespace {

TEST(DecTypeText, ModeLineNameLineThenOneLinePerCvWithCrLf) {
  CvList list{"dir", "Model B/Sound (HO scale) with a long name", {}, 0, {}};
  list.cvs[1] = "Short Address";
  list.cvs[12] = "";
  list.cvs[29] = "Direction/Speed Steps/Address Format";
  EXPECT_EQ(typetext(list),
            "*dir\r\n"
            "Model B/Sound (HO scale) wit\r\n"
            "1 Short Address\r\n"
            "12\r\n"
            "29 Direction/Speed Steps/Address\r\n");
}

TEST(DecTypeText, WithoutAModeThereIsNoModeLineAndTheNameCannotPassForOne) {
  EXPECT_EQ(typetext({"", "Plain", {{2, "Vstart"}}, 0, {}}), "Plain\r\n2 Vstart\r\n");
  EXPECT_EQ(typetext({"", "**Star", {}, 0, {}}), "Star\r\n");
  EXPECT_EQ(typetext({"reg", "*Star", {}, 0, {}}), "*reg\r\n*Star\r\n");
}

TEST(DecTypeText, TextIsInCodePage437CutByItsCharacters) {
  const struct {
    const char* utf8;
    const char* cp437;
  } cases[] = {
      {"M\u00fcller \u00c4ra \u00e9\u00df",
       "M\x81ller \x8E"
       "ra \x82\xE1"},
      {"Driver\u2019s \u201cmode\u201d \u2013 1", "Driver's \"mode\" - 1"},
      {"5 \u20ac", "5 ?"},
      {"bad \xff\xc3", "bad ??"},
      {"tab\there", "tab here"},
  };
  for (const auto& c : cases) EXPECT_EQ(tocp437(c.utf8), c.cp437) << c.utf8;
  std::string umlauts;
  for (int i = 0; i < 40; ++i) umlauts += "\u00e4";
  const CvList list{"", "", {{5, umlauts}}, 0, {}};
  EXPECT_EQ(typetext(list), "\r\n5 " + std::string(29, '\x84') + "\r\n");
}

TEST(DecTypeFileName, LettersDigitsDashAndUnderscoreCutToWhatVuridaLoads) {
  const struct {
    const char* model;
    const char* name;
  } cases[] = {
      {"Model A", "Model_A.DEC"},
      {"DH-123_x", "DH-123_x.DEC"},
      {"M\u00fcller (N)", "M_ller__N_.DEC"},
      {"../etc/passwd", "___etc_passwd.DEC"},
      {"Bachmann 4-function decoders", "Bachmann_4-function_decod.DEC"},
  };
  for (const auto& c : cases) EXPECT_EQ(typefilename(c.model, {}), c.name) << c.model;
  EXPECT_EQ(typefilename("Model A", {"Model_A.DEC"}), "Model_A_2.DEC");
  EXPECT_EQ(typefilename("Model/A", {"Model_A.DEC", "Model_A_2.DEC"}), "Model_A_3.DEC");
  EXPECT_EQ(typefilename("Bachmann 4-function decoders", {"Bachmann_4-function_decod.DEC"}),
            "Bachmann_4-function_dec_2.DEC");
}

class DecWrite : public TempDir {};

TEST_F(DecWrite, ANewFileIsWrittenAnExistingOneKeptUnlessForced) {
  std::string why;
  ASSERT_TRUE(writetypefile(dir, "A.DEC", "one\r\n", false, why)) << why;
  EXPECT_EQ(readfile(dir / "A.DEC"), "one\r\n");
  EXPECT_FALSE(writetypefile(dir, "A.DEC", "two\r\n", false, why));
  EXPECT_EQ(why, "exists already (--force replaces it)");
  EXPECT_EQ(readfile(dir / "A.DEC"), "one\r\n");

  chmod((dir / "A.DEC").c_str(), 0640);
  ASSERT_TRUE(writetypefile(dir, "A.DEC", "three\r\n", true, why)) << why;
  EXPECT_EQ(readfile(dir / "A.DEC"), "three\r\n");
  struct stat st;
  ASSERT_EQ(stat((dir / "A.DEC").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(DecWrite, ForcedThroughASymlinkReplacesTheFileItPointsTo) {
  fs::create_directory(dir / "real");
  writefile(dir / "real" / "A.DEC", "old\r\n");
  fs::create_symlink("real/A.DEC", dir / "A.DEC");
  std::string why;
  ASSERT_TRUE(writetypefile(dir, "A.DEC", "new\r\n", true, why)) << why;
  EXPECT_TRUE(fs::is_symlink(dir / "A.DEC"));
  EXPECT_EQ(readfile(dir / "real" / "A.DEC"), "new\r\n");
}

TEST_F(DecWrite, AFolderThatIsNotThereIsTheReason) {
  std::string why;
  EXPECT_FALSE(writetypefile(dir / "none", "A.DEC", "x\r\n", false, why));
  EXPECT_EQ(why, "No such file or directory");
  EXPECT_FALSE(writetypefile(dir / "none", "A.DEC", "x\r\n", true, why));
  EXPECT_EQ(why, "No such file or directory");
}

}  // namespace
}  // namespace decimport::test
