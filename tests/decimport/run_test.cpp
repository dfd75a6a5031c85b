// Whole runs over the fixture library: what is written, printed and returned.
#include "decimport/run.h"

#include <sstream>

#include "decimport/decfixture.h"

namespace decimport::test {
namespace {

class DecRun : public TempDir {
 protected:
  int run(std::vector<std::string> files, Options o = {}) {
    o.files = std::move(files);
    o.out = dir.string();
    out.str("");
    err.str("");
    return decimport::run(o, out, err);
  }
  std::ostringstream out, err;
};

const std::string family = decoderfile("SomeTrains_4fn.xml").string();

TEST_F(DecRun, OneTypeFilePerModelAndOneLineEach) {
  EXPECT_EQ(run({family}), 0);
  EXPECT_EQ(out.str(),
            "wrote Model_A.DEC: 13 CVs\n"
            "wrote Model_B_Sound__HO_scale__.DEC: 42 CVs, 2 indexed CVs left out\n");
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(readfile(dir / "Model_A.DEC"),
            "*dir\r\nModel A\r\n1 Short Address\r\n2 Start Volts\r\n3 Acceleration rate\r\n"
            "4 Decel\r\n7 Decoder Version\r\n8 Manufacturer\r\n17 Long Address\r\n"
            "18 Long Address\r\n29 Configuration Data #1\r\n33 Output Location FL(f)\r\n"
            "47 Brake Distance\r\n48 Brake Distance\r\n49 Light Effects\r\n");
}

TEST_F(DecRun, ModelAndListChooseWhatIsDone) {
  Options o;
  o.models = {"Model A"};
  EXPECT_EQ(run({family}, o), 0);
  EXPECT_EQ(out.str(), "wrote Model_A.DEC: 13 CVs\n");
  EXPECT_FALSE(fs::exists(dir / "Model_B_Sound__HO_scale__.DEC"));

  o.models = {"Model C"};
  EXPECT_EQ(run({family}, o), 1);
  EXPECT_EQ(err.str(), "vurida-dec: no model \"Model C\" in the files given\n");

  o.models.clear();
  o.list = true;
  fs::remove(dir / "Model_A.DEC");
  EXPECT_EQ(run({family}, o), 0);
  EXPECT_EQ(out.str(),
            "Some Trains, 4-function decoders:\n  Model A\n"
            "  Model B/Sound (HO scale) with a long name\n");
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(DecRun, AFileThatFailsIsNamedAndTheOthersAreStillDone) {
  const std::string notdecoder = (library() / "not-a-decoder.xml").string();
  const std::string missing = (dir / "missing.xml").string();
  EXPECT_EQ(run({notdecoder, missing, decoderfile("Missing_Include.xml").string()}), 1);
  EXPECT_EQ(out.str(), "wrote Old_One.DEC: 1 CVs\n");
  const std::string e = err.str();
  EXPECT_NE(e.find("vurida-dec: " + notdecoder +
                   ": not a JMRI decoder file: its root element is <programmer-config>\n"),
            std::string::npos)
      << e;
  EXPECT_NE(e.find("vurida-dec: " + missing + ": No such file or directory\n"), std::string::npos)
      << e;
  EXPECT_NE(e.find("include http://jmri.org/xml/decoders/nmra/notInTheLibrary.xml"),
            std::string::npos)
      << e;
  EXPECT_NE(e.find("vurida-dec: Old_One.DEC: CVs outside 1-1023 left out: 1100\n"),
            std::string::npos)
      << e;
  EXPECT_EQ(readfile(dir / "Old_One.DEC"), "*reg\r\nOld One\r\n2 Start Volts\r\n");
}

TEST_F(DecRun, AMissingIncludeAloneIsNoFailure) {
  EXPECT_EQ(run({decoderfile("Missing_Include.xml").string()}), 0);
  EXPECT_EQ(out.str(), "wrote Old_One.DEC: 1 CVs\n");
}

TEST_F(DecRun, AFileNamedByALinkTakesItsIncludesFromWhereItIs) {
  fs::create_symlink(family, dir / "family.xml");
  EXPECT_EQ(run({(dir / "family.xml").string()}), 0);
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(out.str().substr(0, 26), "wrote Model_A.DEC: 13 CVs\n");
}

TEST_F(DecRun, ExistingTypeFilesAreKeptUnlessForced) {
  writefile(dir / "Model_A.DEC", "mine\r\n");
  EXPECT_EQ(run({family}), 1);
  EXPECT_EQ(out.str(), "wrote Model_B_Sound__HO_scale__.DEC: 42 CVs, 2 indexed CVs left out\n");
  EXPECT_EQ(err.str(), "vurida-dec: " + (dir / "Model_A.DEC").string() +
                           ": exists already (--force replaces it)\n");
  EXPECT_EQ(readfile(dir / "Model_A.DEC"), "mine\r\n");
  Options o;
  o.force = true;
  EXPECT_EQ(run({family}, o), 0);
  EXPECT_EQ(readfile(dir / "Model_A.DEC").substr(0, 15), "*dir\r\nModel A\r\n");
}

TEST_F(DecRun, ModelsWhoseNamesMeetGetFilesOfTheirOwn) {
  writefile(dir / "twins.xml",
            "<decoder-config><decoder><family name=\"T\"><model model=\"A/1\"/>"
            "<model model=\"A 1\"/><model model=\"\"/></family><variables>"
            "<variable CV=\"1\" label=\"Address\"/></variables></decoder></decoder-config>");
  EXPECT_EQ(run({(dir / "twins.xml").string()}), 1);
  EXPECT_EQ(out.str(), "wrote A_1.DEC: 1 CVs\nwrote A_1_2.DEC: 1 CVs\n");
  EXPECT_NE(err.str().find("a <model> without a name is passed over"), std::string::npos);
  EXPECT_EQ(readfile(dir / "A_1_2.DEC"), "A 1\r\n1 Address\r\n");
}

// Service mode's table has ten rows and at most eight columns that a CV entry fits
// in: a type of more CVs is written, with a warning, since its table runs together.
TEST_F(DecRun, MoreCVsThanTheTableShowsAreAWarning) {
  for (int cvs : {80, 81}) {
    std::string xml = "<decoder-config><decoder><family name=\"T\"><model model=\"M" +
                      std::to_string(cvs) + "\"/></family><variables>";
    for (int cv = 1; cv <= cvs; ++cv)
      xml += "<variable CV=\"" + std::to_string(cv) + "\" label=\"L\"/>";
    writefile(dir / "big.xml", xml + "</variables></decoder></decoder-config>");
    EXPECT_EQ(run({(dir / "big.xml").string()}), 0);
    EXPECT_EQ(out.str(),
              "wrote M" + std::to_string(cvs) + ".DEC: " + std::to_string(cvs) + " CVs\n");
    EXPECT_EQ(err.str(), cvs == 80 ? ""
                                   : "vurida-dec: M81.DEC: 81 CVs, more than the 80 that "
                                     "service mode's table can show\n");
  }
}

}  // namespace
}  // namespace decimport::test
