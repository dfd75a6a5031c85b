// The type file's text and name, and how it is written.
#include "decimport/typefile.h"

#include <sys/stat.h>

#include "decimport/decfixture.h"

namespace decimport::test {
namespace {

// The name is cut to 28 characters and a description to 29, not counting the CV number: "29 " plus
// 29 makes a line of 32. The empty description of CV 12 leaves the bare number, without a trailing
// space.
TEST(DecTypeText, ModeLineNameLineThenOneLinePerCvWithCrLf) {
  CvList list{"dir", "Model B/Sound (HO scale) with a long name", {}, 0, 0, {}};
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

// The mode line comes first, so a star at the start of the second line needs no escape.
TEST(DecTypeText, ANameThatBeginsWithAStarStaysTheNameLine) {
  EXPECT_EQ(typetext({"reg", "*Star", {{2, "Vstart"}}, 0, 0, {}}), "*reg\r\n*Star\r\n2 Vstart\r\n");
}

// Curly quotes and the dash get a plain look-alike, the euro sign a question mark. Each broken
// UTF-8 byte counts by itself, so FFh C3h gives two.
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
  // Forty umlauts are 80 bytes in UTF-8 but 40 in code page 437: a cut at 28 bytes before the
  // conversion would leave only 14 of them.
  std::string umlauts;
  for (int i = 0; i < 40; ++i) umlauts += "\u00e4";
  const CvList list{"pag", umlauts, {{5, umlauts}}, 0, 0, {}};
  EXPECT_EQ(typetext(list), "*pag\r\n" + std::string(28, '\x84') + "\r\n5 " +
                                std::string(29, '\x84') + "\r\n");
}

// Letters lose their accents and ligatures become two letters. Any other character gives one
// underscore, however many bytes it has, dots and slashes included, so a name cannot point into
// another folder.
TEST(DecTypeFileName, LettersDigitsDashAndUnderscoreCutToWhatVuridaLoads) {
  const struct {
    const char* name;
    const char* file;
  } cases[] = {
      {"Model A", "Model_A.DEC"},
      {"DH-123_x", "DH-123_x.DEC"},
      {"Lokf\u00fchrer (N)", "Lokfuhrer__N_.DEC"},
      {"Stra\u00dfe \u00c6ra \u0141\u00f3d\u017a \u0152", "Strasse_AEra_Lodz_OE.DEC"},
      {"5\u00d73 \u20ac", "5_3__.DEC"},
      {"../etc/passwd", "___etc_passwd.DEC"},
      {"Bachmann 4-function decoders", "Bachmann_4-function_decod.DEC"},
  };
  for (const auto& c : cases) EXPECT_EQ(typefilename(filebase(c.name), ""), c.file) << c.name;
  // The suffix stays whole and the base gives way. Together they have 25 characters: "_2" leaves
  // 23 for the base, "_2_1of3" leaves 18.
  EXPECT_EQ(typefilename("Bachmann_4-function_decoders", "_2"), "Bachmann_4-function_dec_2.DEC");
  EXPECT_EQ(typefilename("Bachmann_4-function_decoders", "_2_1of3"),
            "Bachmann_4-functio_2_1of3.DEC");
}

class DecWrite : public TempDir {};

TEST_F(DecWrite, ANewFileIsWrittenAnExistingOneKeptUnlessForced) {
  std::string why;
  ASSERT_TRUE(writetypefile(dir, "A.DEC", "*dir\r\nA\r\n1\r\n", false, why)) << why;
  EXPECT_EQ(readfile(dir / "A.DEC"), "*dir\r\nA\r\n1\r\n");
  EXPECT_FALSE(writetypefile(dir, "A.DEC", "*dir\r\nA\r\n2\r\n", false, why));
  EXPECT_EQ(why, "exists already (--force replaces it)");
  EXPECT_EQ(readfile(dir / "A.DEC"), "*dir\r\nA\r\n1\r\n");

  // An unusual mode for a new file, so that finding it again shows the old permissions were kept.
  chmod((dir / "A.DEC").c_str(), 0640);
  ASSERT_TRUE(writetypefile(dir, "A.DEC", "*pag\r\nA\r\n3\r\n", true, why)) << why;
  EXPECT_EQ(readfile(dir / "A.DEC"), "*pag\r\nA\r\n3\r\n");
  struct stat st;
  ASSERT_EQ(stat((dir / "A.DEC").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // A helper file left beside A.DEC would make this two.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// The name line says which decoder a type file is for: --force replaces only the file
// of the same one (also one written by hand without a mode line), or one with no name.
TEST_F(DecWrite, ForceKeepsTheTypeFileOfAnotherDecoder) {
  // The whole name line counts, so "DP2X" does not pass for "DP2X, FW51"; lines ending in a bare
  // LF still match.
  const struct {
    const char* existing;
    bool replaced;
  } cases[] = {
      {"*dir\r\nDP2X, FW86\r\n1 Address\r\n", false},
      {"DP2X, FW51\r\n1 Address\r\n", true},
      {"*reg\nDP2X, FW51\n", true},
      {"*dir\r\nDP2X\r\n", false},
      {"", true},
  };
  const std::string text = "*dir\r\nDP2X, FW51\r\n1 Address\r\n2 Vstart\r\n";
  for (const auto& c : cases) {
    writefile(dir / "DP2X.DEC", c.existing);
    std::string why;
    EXPECT_EQ(writetypefile(dir, "DP2X.DEC", text, true, why), c.replaced) << c.existing;
    EXPECT_EQ(readfile(dir / "DP2X.DEC"), c.replaced ? text : c.existing);
    if (!c.replaced) {
      EXPECT_EQ(why.rfind("holds another decoder, \"", 0), 0u) << why;
    }
  }
}

// Renaming a new file over the link would turn it into a plain file and leave real/A.DEC with CV
// 1.
TEST_F(DecWrite, ForcedThroughASymlinkReplacesTheFileItPointsTo) {
  fs::create_directory(dir / "real");
  writefile(dir / "real" / "A.DEC", "*dir\r\nA\r\n1\r\n");
  fs::create_symlink("real/A.DEC", dir / "A.DEC");
  std::string why;
  ASSERT_TRUE(writetypefile(dir, "A.DEC", "*dir\r\nA\r\n2\r\n", true, why)) << why;
  EXPECT_TRUE(fs::is_symlink(dir / "A.DEC"));
  EXPECT_EQ(readfile(dir / "real" / "A.DEC"), "*dir\r\nA\r\n2\r\n");
}

// The folder is not created, forced or not; the reason is the system's text for ENOENT.
TEST_F(DecWrite, AFolderThatIsNotThereIsTheReason) {
  std::string why;
  EXPECT_FALSE(writetypefile(dir / "none", "A.DEC", "x\r\n", false, why));
  EXPECT_EQ(why, "No such file or directory");
  EXPECT_FALSE(writetypefile(dir / "none", "A.DEC", "x\r\n", true, why));
  EXPECT_EQ(why, "No such file or directory");
}

}  // namespace
}  // namespace decimport::test
