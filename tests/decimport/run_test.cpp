// Whole runs over the fixture library: what is written, printed and returned.
#include "decimport/run.h"

#include <sstream>

#include "decimport/decfixture.h"

namespace decimport::test {
namespace {

class DecRun : public TempDir {
 protected:
  // The options come by value, so a test can change its own copy step by step and run again. The
  // streams are emptied for each run but the folder is not: files of an earlier run stay and can
  // count as existing already.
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
  // Characters such as a space, slash or bracket become an underscore, and the name before .DEC is
  // cut at 25 characters. "Model B/Sound (HO scale) with a long name" therefore ends after the
  // blank that follows the bracket.
  EXPECT_EQ(out.str(),
            "wrote Model_A.DEC: 13 CVs\n"
            "wrote Model_B_Sound__HO_scale__.DEC: 43 CVs, 1 indexed CVs left out\n");
  EXPECT_EQ(err.str(), "");
  // A type file is a mode line, the model's name and one line per CV in ascending order, each
  // ended by CR LF. Both CVs of the long address carry the same text.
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
  // The first run left this file behind. It has to go, so that the empty folder at the end proves
  // that listing writes nothing.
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
  // The two files that fail come first, so the type written from the third shows that the run went
  // on after them.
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
  // Compare the test above: there the two unreadable files make the run return 1, not the missing
  // include or the CV left out.
  EXPECT_EQ(run({decoderfile("Missing_Include.xml").string()}), 0);
  EXPECT_EQ(out.str(), "wrote Old_One.DEC: 1 CVs\n");
}

TEST_F(DecRun, AFileNamedByALinkTakesItsIncludesFromWhereItIs) {
  // The link lies in the temporary folder, which holds none of the included files. An empty err
  // shows that they were looked for from the link's target.
  fs::create_symlink(family, dir / "family.xml");
  EXPECT_EQ(run({(dir / "family.xml").string()}), 0);
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(out.str().substr(0, 26), "wrote Model_A.DEC: 13 CVs\n");
}

TEST_F(DecRun, ExistingTypeFilesAreKeptUnlessForcedAndThenOnlyOfTheSameDecoder) {
  writefile(dir / "Model_A.DEC", "mine\r\n");
  EXPECT_EQ(run({family}), 1);
  EXPECT_EQ(out.str(), "wrote Model_B_Sound__HO_scale__.DEC: 43 CVs, 1 indexed CVs left out\n");
  EXPECT_EQ(err.str(), "vurida-dec: " + (dir / "Model_A.DEC").string() +
                           ": exists already (--force replaces it)\n");
  EXPECT_EQ(readfile(dir / "Model_A.DEC"), "mine\r\n");

  Options o;
  o.force = true;
  // force replaces a file only if its name line matches the model. This one has no mode line, so
  // "mine" is taken as the name and the file is kept.
  EXPECT_EQ(run({family}, o), 1);
  EXPECT_EQ(out.str(), "wrote Model_B_Sound__HO_scale__.DEC: 43 CVs, 1 indexed CVs left out\n");
  EXPECT_EQ(err.str(), "vurida-dec: " + (dir / "Model_A.DEC").string() +
                           ": holds another decoder, \"mine\" (not replaced)\n");
  EXPECT_EQ(readfile(dir / "Model_A.DEC"), "mine\r\n");

  writefile(dir / "Model_A.DEC", "*reg\r\nModel A\r\n1 Mine\r\n");
  // The name is found after the mode line. It is the same model, so the file is replaced, although
  // its mode and its CVs differ.
  EXPECT_EQ(run({family}, o), 0);
  EXPECT_EQ(readfile(dir / "Model_A.DEC").substr(0, 15), "*dir\r\nModel A\r\n");
}

TEST_F(DecRun, ModelsWhoseNamesMeetGetFilesOfTheirOwn) {
  writefile(dir / "twins.xml",
            "<decoder-config><decoder><family name=\"T\"><model model=\"A/1\"/>"
            "<model model=\"A 1\"/><model model=\"A_1_2\"/><model model=\"\"/></family><variables>"
            "<variable CV=\"1\" label=\"Address\"/></variables></decoder></decoder-config>");
  // Only the model without a name makes this run return 1. A blank sorts before a slash and a
  // slash before an underscore, so "A 1" takes A_1, "A/1" takes A_1_2 and "A_1_2" is left with
  // A_1_2_2. The lines are still printed in the order of the file.
  EXPECT_EQ(run({(dir / "twins.xml").string()}), 1);
  // By their names "A 1" comes first; "A_1_2" is numbered past the name "A/1" took.
  EXPECT_EQ(out.str(), "wrote A_1_2.DEC: 1 CVs\nwrote A_1.DEC: 1 CVs\nwrote A_1_2_2.DEC: 1 CVs\n");
  EXPECT_NE(err.str().find("a <model> without a name is passed over"), std::string::npos);
  EXPECT_EQ(readfile(dir / "A_1_2.DEC"), "*dir\r\nA/1\r\n1 Address\r\n");
}

// Service mode's table shows eighty CVs a page: a type of more is written whole, its
// table paged, or with --split in parts of at most eighty.
TEST_F(DecRun, MoreCVsThanAPageAreWrittenWholeOrInParts) {
  for (int cvs : {80, 81}) {
    std::string xml = "<decoder-config><decoder><family name=\"T\"><model model=\"M" +
                      std::to_string(cvs) + "\"/></family><variables>";
    for (int cv = 1; cv <= cvs; ++cv)
      xml += "<variable CV=\"" + std::to_string(cv) + "\" label=\"L\"/>";
    writefile(dir / "big.xml", xml + "</variables></decoder></decoder-config>");
    EXPECT_EQ(run({(dir / "big.xml").string()}), 0);
    EXPECT_EQ(out.str(),
              "wrote M" + std::to_string(cvs) + ".DEC: " + std::to_string(cvs) + " CVs\n");
    EXPECT_EQ(err.str(), "");
  }
  Options o;
  o.split = true;
  // big.xml still holds the 81 CVs of the loop's last round. They are shared out evenly as 41 and
  // 40, not as a full page of 80 and a single CV, so the second part starts at CV 42.
  EXPECT_EQ(run({(dir / "big.xml").string()}, o), 0);
  EXPECT_EQ(out.str(), "wrote M81_1of2.DEC: 41 CVs\nwrote M81_2of2.DEC: 40 CVs\n");
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(readfile(dir / "M81_1of2.DEC").substr(0, 20), "*dir\r\nM81 1/2\r\n1 L\r\n");
  EXPECT_EQ(readfile(dir / "M81_2of2.DEC").substr(0, 21), "*dir\r\nM81 2/2\r\n42 L\r\n");
}

// Two models whose names part only where the part's suffix cuts them: each gets files
// and name lines of its own, not one model's parts in the other's place.
TEST_F(DecRun, SplitPartsOfNamesThatMeetOnceCutAreNumberedApart) {
  std::string xml =
      "<decoder-config><decoder><family name=\"T\"><model model=\"DCX74D DCX Series long 1\"/>"
      "<model model=\"DCX74D DCX Series long 2\"/></family><variables>";
  for (int cv = 1; cv <= 81; ++cv)
    xml += "<variable CV=\"" + std::to_string(cv) + "\" label=\"L\"/>";
  writefile(dir / "twins.xml", xml + "</variables></decoder></decoder-config>");
  Options o;
  o.split = true;
  EXPECT_EQ(run({(dir / "twins.xml").string()}, o), 0) << err.str();
  // The suffix counts towards the 25 characters: _1of2 takes 5 and leaves 20, at which both names
  // read DCX74D_DCX_Series_lo. The second model gives up two more characters for its _2, so the
  // number stands before the part.
  EXPECT_EQ(out.str(),
            "wrote DCX74D_DCX_Series_lo_1of2.DEC: 41 CVs\n"
            "wrote DCX74D_DCX_Series_lo_2of2.DEC: 40 CVs\n"
            "wrote DCX74D_DCX_Series__2_1of2.DEC: 41 CVs\n"
            "wrote DCX74D_DCX_Series__2_2of2.DEC: 40 CVs\n");
  // The name line has room for 28 characters, and "DCX74D DCX Series long 1 2/2" fills it exactly.
  // The two models still differ there and need no number.
  EXPECT_EQ(readfile(dir / "DCX74D_DCX_Series_lo_2of2.DEC").substr(0, 42),
            "*dir\r\nDCX74D DCX Series long 1 2/2\r\n42 L\r\n");
  EXPECT_EQ(readfile(dir / "DCX74D_DCX_Series__2_1of2.DEC").substr(0, 41),
            "*dir\r\nDCX74D DCX Series long 2 1/2\r\n1 L\r\n");
  // Again with --force: each file is replaced by its own decoder's part.
  o.force = true;
  // A result of 0 means that no file was taken for another decoder's, which needs a different name
  // line in each of the four.
  EXPECT_EQ(run({(dir / "twins.xml").string()}, o), 0) << err.str();

  // Names that part only past what a part's name line keeps are numbered before the
  // part, where the number is not cut off.
  fs::remove_all(dir);
  // remove_all takes the folder itself away too, so it is made anew. Without force, files left
  // from before would be kept and the run would return 1.
  fs::create_directory(dir);
  xml.replace(xml.find("long 1"), 6, "longer 1");
  xml.replace(xml.find("long 2"), 6, "longer 2");
  writefile(dir / "twins.xml", xml + "</variables></decoder></decoder-config>");
  o.force = false;
  EXPECT_EQ(run({(dir / "twins.xml").string()}, o), 0) << err.str();
  // The part takes 4 of the 28 characters, and the 24 left hold "DCX74D DCX Series longer" for
  // both models. The second is cut by two more to fit its number, so the 2 here is that number and
  // not the end of the model's name.
  EXPECT_EQ(readfile(dir / "DCX74D_DCX_Series__2_1of2.DEC").substr(6, 28),
            "DCX74D DCX Series long 2 1/2");
  EXPECT_EQ(readfile(dir / "DCX74D_DCX_Series_lo_1of2.DEC").substr(6, 28),
            "DCX74D DCX Series longer 1/2");
}

// A decoder file around a family and its variables.
std::string decoderxml(const std::string& family, const std::string& rest) {
  // The parameter family hides the path of the same name at the top of the file.
  return "<decoder-config><decoder>" + family + rest + "</decoder></decoder-config>";
}

// Every type has a mode line: the console would otherwise keep the mode it is in and
// program the type's CVs by it. A decoder of no programming-track mode is no type.
TEST_F(DecRun, EveryTypeWrittenHasAModeLine) {
  const std::string fam = "<family name=\"T\"><model model=\"M\"/></family>";
  const std::string vars = "<variables><variable CV=\"5\" label=\"Maximum Speed\"/></variables>";
  const struct {
    const char* programming;
    const char* type;  // empty when none is written
  } cases[] = {
      {"<programming/>", "*dir\r\nM\r\n5 Maximum Speed\r\n"},
      {"", "*dir\r\nM\r\n5 Maximum Speed\r\n"},
      {"<programming direct=\"no\" register=\"yes\"/>", "*pag\r\nM\r\n5 Maximum Speed\r\n"},
      {"<programming direct=\"no\" paged=\"no\" register=\"no\" ops=\"yes\"/>", ""},
  };
  for (const auto& c : cases) {
    // Without this, the M.DEC of the round before would count as existing already and the run
    // would return 1. Removing a file that is not there, as in the first round, is no error.
    fs::remove(dir / "M.DEC");
    writefile(dir / "fam.xml", decoderxml(fam, c.programming + vars));
    EXPECT_EQ(run({(dir / "fam.xml").string()}), 0) << c.programming;
    if (*c.type) {
      EXPECT_EQ(readfile(dir / "M.DEC"), c.type) << c.programming;
      EXPECT_EQ(err.str(), "");
    } else {
      // A decoder passed over for its modes is reported but is no failure: the run still returned
      // 0.
      EXPECT_FALSE(fs::exists(dir / "M.DEC"));
      EXPECT_EQ(out.str(), "");
      EXPECT_EQ(err.str(), "vurida-dec: " + (dir / "fam.xml").string() +
                               ": takes no programming-track mode (direct, paged and "
                               "register are \"no\"); passed over\n");
    }
  }
}

TEST_F(DecRun, ARegisterOnlyDecoderIsWrittenAsItsRegisters) {
  writefile(dir / "reg.xml",
            decoderxml("<family name=\"T\"><model model=\"R\"/></family>",
                       "<programming direct=\"no\" paged=\"no\" register=\"yes\"/><variables>"
                       "<variable CV=\"1\" label=\"Address\"/><variable CV=\"5\" label=\"Vmax\"/>"
                       "<variable CV=\"29\" mask=\"XXXXXXXV\" label=\"Direction\"/>"
                       "<variable CV=\"29\" mask=\"XXXXXXVX\" label=\"Steps\"/>"
                       "<variable CV=\"49\" label=\"Lights\"/></variables>"));
  EXPECT_EQ(run({(dir / "reg.xml").string()}), 0);
  // Register 5 holds CV 29, so the line for 5 is Configuration Data #1 and not Vmax. Its two
  // masked variables make one line, under the CV's standard name and not under either label. CV 5
  // and CV 49 have no register and are the two left out.
  EXPECT_EQ(out.str(), "wrote R.DEC: 2 CVs, 2 CVs that register mode cannot reach left out\n");
  EXPECT_EQ(readfile(dir / "R.DEC"), "*reg\r\nR\r\n1 Address\r\n5 Configuration Data #1\r\n");
}

// Two families that both have a DP2X, one of them in two versions: every DP2X gets a
// name line and a file of its own, the same whichever order the files come in.
class DecNames : public DecRun {
 protected:
  void SetUp() override {
    // The base creates dir, so it has to come first. Input and output get folders of their own, as
    // written() lists everything it finds in out.
    DecRun::SetUp();
    fs::create_directory(dir / "lib");
    fs::create_directory(dir / "out");
    const std::string vars = "<variables><variable CV=\"1\" label=\"Address\"/></variables>";
    writefile(dir / "lib" / "fw86.xml",
              decoderxml("<family name=\"FW86\" mfg=\"TCS\"><model model=\"DP2X\" "
                         "lowVersionID=\"1\" highVersionID=\"3\"/><model model=\"DP2X\" "
                         "lowVersionID=\"4\"/><model model=\"Lokf\u00fchrer\"/>"
                         "<model model=\"Old\" show=\"no\"/></family>",
                         vars));
    writefile(dir / "lib" / "v51.xml",
              decoderxml("<family name=\"V51\" mfg=\"TCS\"><model model=\"DP2X\" "
                         "lowVersionID=\"4\"/></family>",
                         vars));
  }
  // What the output folder holds after a run over files: name and name line of each.
  std::map<std::string, std::string> written(std::vector<std::string> files, Options o = {}) {
    // Starting from an empty folder keeps files of an earlier call out of the result and out of
    // the check for existing ones.
    fs::remove_all(dir / "out");
    fs::create_directory(dir / "out");
    for (std::string& f : files) f = (dir / "lib" / f).string();
    o.files = files;
    o.out = (dir / "out").string();
    out.str("");
    err.str("");
    EXPECT_EQ(decimport::run(o, out, err), 0) << err.str();
    std::map<std::string, std::string> names;
    for (const auto& e : fs::directory_iterator(dir / "out")) {
      const std::string text = readfile(e.path());
      // The mode line, such as *dir with its CR LF, is 6 characters long, so the name line runs
      // from there to the next CR.
      names[e.path().filename().string()] = text.substr(6, text.find('\r', 6) - 6);
    }
    return names;
  }
};

TEST_F(DecNames, NamesTellTheDecodersApartWhateverTheOrder) {
  // A name gets only as much as it needs to be unique. FW86 has two DP2X and needs the versions as
  // well; V51 has one, so the family is enough. The plus of v4+ turns into an underscore in the
  // file name, and the umlaut is a plain u there but the byte 81 in the name line. Old is missing
  // because it is marked show="no".
  const std::map<std::string, std::string> expected{
      {"DP2X__FW86_v1-3.DEC", "DP2X, FW86 v1-3"},
      {"DP2X__FW86_v4_.DEC", "DP2X, FW86 v4+"},
      {"DP2X__V51.DEC", "DP2X, V51"},
      {"Lokfuhrer.DEC", "Lokf\x81hrer"},
  };
  EXPECT_EQ(written({"fw86.xml", "v51.xml"}), expected);
  // Giving v51.xml twice adds no second type and does not count as a clash of names.
  EXPECT_EQ(written({"v51.xml", "fw86.xml", "v51.xml"}), expected);
  // Alone, the second family's DP2X no longer meets the first's.
  EXPECT_EQ(written({"v51.xml"}), (std::map<std::string, std::string>{{"DP2X.DEC", "DP2X"}}));
}

TEST_F(DecNames, SupersededModelsOnlyWithAllOrByName) {
  Options o;
  o.all = true;
  EXPECT_EQ(written({"fw86.xml"}, o).count("Old.DEC"), 1u);
  o = {};
  o.models = {"Old"};
  EXPECT_EQ(written({"fw86.xml"}, o).count("Old.DEC"), 1u);
  EXPECT_EQ(written({"fw86.xml"}).count("Old.DEC"), 0u);
  o = {};
  o.list = true;
  // The returned map is of no use here; the list is read from out, which still holds this run's
  // text.
  written({"fw86.xml"}, o);
  EXPECT_NE(out.str().find("  Old (superseded: written with --all)\n"), std::string::npos)
      << out.str();
}

}  // namespace
}  // namespace decimport::test
