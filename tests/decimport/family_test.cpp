// Reading a decoder family: models, the programming mode, the CVs of each variable.
#include "decimport/family.h"

#include <chrono>

#include "decimport/decfixture.h"

namespace decimport::test {
namespace {

// A decoder file around the given programming element and variables.
std::string decoderxml(const std::string& programming, const std::string& variables) {
  return "<decoder-config><decoder><family name=\"F\" mfg=\"M\"><model model=\"A\"/>"
         "<model model=\"B\"/></family>" +
         programming + "<variables>" + variables + "</variables></decoder></decoder-config>";
}

bool read(const std::string& xml, Family& family, std::vector<std::string>& warnings,
          std::string& why) {
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_string(xml.c_str())) << xml;
  return readfamily(doc, family, warnings, why);
}

Family family(const std::string& programming, const std::string& variables) {
  Family f;
  std::vector<std::string> warnings;
  std::string why;
  EXPECT_TRUE(read(decoderxml(programming, variables), f, warnings, why)) << why;
  return f;
}

TEST(DecFamily, NamesAndModels) {
  Family f;
  std::vector<std::string> warnings;
  std::string why;
  ASSERT_TRUE(
      read("<decoder-config><decoder><family name=\" F \" mfg=\"M\" lowVersionID=\"3\">"
           "<model model=\"A\" productID=\"0x21, 0x22\" numFns=\"8\" numOuts=\"2\"/>"
           "<model model=\"B\" show=\"no\" lowVersionID=\"5\" highVersionID=\"9\"/>"
           "<model model=\"C\" highVersionID=\"4\" numFns=\"x\"/>"
           "</family></decoder></decoder-config>",
           f, warnings, why))
      << why;
  EXPECT_EQ(f.name, "F");
  EXPECT_EQ(f.mfg, "M");
  ASSERT_EQ(f.models.size(), 3u);
  const Model &a = f.models[0], &b = f.models[1], &c = f.models[2];
  EXPECT_EQ(a.name, "A");
  // The list is split at the comma and loses the blank after it. The IDs stay text: 0x21 is not
  // turned into 33.
  EXPECT_EQ(a.productids, (std::vector<std::string>{"0x21", "0x22"}));
  EXPECT_EQ(a.numfns, 8);
  EXPECT_EQ(a.numouts, 2);
  EXPECT_TRUE(a.shown);
  EXPECT_EQ(a.versions, "3+");  // the family's, as the model gives none
  EXPECT_FALSE(b.shown);
  EXPECT_EQ(b.versions, "5-9");
  // C's own upper bound stands alone. A model that gives one takes no lower bound from the family,
  // so the family's 3 is not mixed in to make 3-4.
  EXPECT_EQ(c.versions, "-4");
  // numFns="x" is no number and counts as not given, the same -1 as for the absent numOuts.
  // appliesto lets a model with -1 pass minFn and minOut.
  EXPECT_EQ(c.numfns, -1);
  EXPECT_EQ(c.numouts, -1);
}

// A mode the element leaves out is one the decoder takes: the element alone, or none at
// all, is a decoder of every mode.
TEST(DecFamily, ModeIsDirectWhenItWorksElsePagedElseRegister) {
  const struct {
    const char* programming;
    const char* mode;
  } cases[] = {
      {"<programming direct=\"yes\" paged=\"yes\" register=\"yes\"/>", "dir"},
      {"<programming direct=\"byteOnly\" paged=\"yes\"/>", "dir"},
      {"<programming direct=\"bitOnly\"/>", "dir"},
      {"<programming/>", "dir"},
      {"", "dir"},
      {"<programming direct=\"no\"/>", "pag"},
      {"<programming direct=\"no\" paged=\"yes\" register=\"yes\"/>", "pag"},
      {"<programming direct=\"no\" paged=\"no\"/>", "reg"},
      {"<programming direct=\"no\" paged=\"no\" register=\"yes\" ops=\"yes\"/>", "reg"},
      {"<programming direct=\"no\" paged=\"no\" register=\"no\" ops=\"yes\"/>", ""},
  };
  // byteOnly and bitOnly count as direct. With direct="no" alone, the paged mode that is not
  // mentioned is taken. ops="yes" by itself yields no mode, hence the empty string of the last
  // case.
  for (const auto& c : cases) EXPECT_EQ(family(c.programming, "").mode, c.mode) << c.programming;
}

// cvs holds plain numbers in the order the variable covers them, and that order is compared too.
// indexed holds names with dots, such as 16.3.251, as text.
struct CvCase {
  const char* variable;
  std::vector<int> cvs;
  std::vector<std::string> indexed;
};

std::vector<int> cvrange(int first, int last) {
  std::vector<int> cvs;
  for (int cv = first; cv <= last; ++cv) cvs.push_back(cv);
  return cvs;
}

TEST(DecFamily, AVariableCoversItsCvsAndWhatItsValueReaches) {
  // Without entries a speed table covers 28 CVs, 67 to 94. entries="15" stops at 81, and
  // entries="0" still leaves the first CV.
  const std::vector<int> speedtable = cvrange(67, 94);
  std::vector<int> mfxtable = speedtable;
  // With mfx, CVs 2 and 5 follow the table; they are not sorted in before it.
  mfxtable.insert(mfxtable.end(), {2, 5});
  // How the notations unfold: 113-110 counts down, 257:4 is four CVs from 257 up, and 257:-3 is
  // three going down. Digits before a bracket are put in front of each number in it, so 25(1-3) is
  // 251 to 253. A long address given by one CV gets 18 as its second, even when the first is 107.
  // Where both CV and CVname are given, CV decides.
  const CvCase cases[] = {
      {"<variable CV=\"29\" mask=\"XXVXXXXX\"><enumVal/></variable>", {29}, {}},
      {"<variable CV=\"1,2\"><decVal/></variable>", {1, 2}, {}},
      {"<variable CV=\" 257-259 \"><decVal/></variable>", {257, 258, 259}, {}},
      {"<variable CV=\"113-110\"><decVal/></variable>", {113, 112, 111, 110}, {}},
      {"<variable CV=\"257:4\"><decVal/></variable>", {257, 258, 259, 260}, {}},
      {"<variable CV=\"257:-3\"><decVal/></variable>", {257, 256, 255}, {}},
      {"<variable CV=\"1, 25(1-3),9\"><decVal/></variable>", {1, 251, 252, 253, 9}, {}},
      {"<variable CV=\"16.3.25(1-7)\"><decVal/></variable>",
       {},
       {"16.3.251", "16.3.252", "16.3.253", "16.3.254", "16.3.255", "16.3.256", "16.3.257"}},
      {"<variable CV=\"16.3.(2,4)\"><decVal/></variable>", {}, {"16.3.2", "16.3.4"}},
      {"<variable CV=\"17\"><longAddressVal/></variable>", {17, 18}, {}},
      {"<variable CV=\"17,18\"><longAddressVal/></variable>", {17, 18}, {}},
      {"<variable CV=\"107\"><longAddressVal/></variable>", {107, 18}, {}},
      {"<variable CV=\"67\"><longAddressVal/></variable>", {67, 18}, {}},
      {"<variable CV=\"67\"><speedTableVal/></variable>", speedtable, {}},
      {"<variable CV=\"67\"><speedTableVal entries=\"15\"/></variable>", cvrange(67, 81), {}},
      {"<variable CV=\"67\"><speedTableVal entries=\"0\"/></variable>", {67}, {}},
      {"<variable CV=\"67\"><speedTableVal mfx=\"true\"/></variable>", mfxtable, {}},
      {"<variable CV=\"47\"><splitVal highCV=\"48\"/></variable>", {47, 48}, {}},
      {"<variable CV=\"12,13\"><splitVal/></variable>", {12, 13}, {}},
      {"<variable CV=\"16.2.257\"><decVal/></variable>", {}, {"16.2.257"}},
      {"<variable CV=\"257\" CVname=\"16.0.257\"><decVal/></variable>", {257}, {}},
      {"<variable CVname=\"16.0.257\"><decVal/></variable>", {}, {"16.0.257"}},
      {"<ivariable CVname=\"16.0.260\"><decVal/></ivariable>", {}, {"16.0.260"}},
      {"<variable CV=\"1100\"><decVal/></variable>", {1100}, {}},
  };
  // The reader keeps CV 1100, although a type file takes only 1 to 1023; that limit is applied
  // when the files are written.
  for (const CvCase& c : cases) {
    const Family f = family("", c.variable);
    ASSERT_EQ(f.variables.size(), 1u) << c.variable;
    std::vector<int> cvs;
    for (const Covered& cv : f.variables[0].cvs) cvs.push_back(cv.cv);
    EXPECT_EQ(cvs, c.cvs) << c.variable;
    EXPECT_EQ(f.variables[0].indexed, c.indexed) << c.variable;
  }
}

TEST(DecFamily, AVariableWithoutAUsableCvIsAWarning) {
  // None of these can be turned into CVs: no number, an empty item, an open or nested bracket, a
  // count of 0, or a run that drops below 1, as 2:-4 would with 2, 1, 0, -1. The largest values
  // probe overflow: 2147483647:2 would need 2147483648, which a 32-bit int cannot hold.
  for (const char* cv :
       {"CV=\"abc\"", "CV=\"\"", "", "CV=\"-3\"", "CV=\"2147483647\"", "CV=\"1:0\"", "CV=\"2:-4\"",
        "CV=\"1,,2\"", "CV=\"25(1-3\"", "CV=\"1-2000\"", "CV=\"2(1(2))\"", "CV=\"2147483647:2\"",
        "CV=\"5:2147483647\"", "CV=\"2147483647-2147483000\""}) {
    Family f;
    std::vector<std::string> warnings;
    std::string why;
    const std::string var = std::string("<variable label=\"Odd\" ") + cv + "><decVal/></variable>";
    ASSERT_TRUE(read(decoderxml("", var), f, warnings, why)) << why;
    // The read as a whole still succeeds: the odd variable is dropped and costs exactly one
    // warning, which names it by its label.
    EXPECT_TRUE(f.variables.empty()) << cv;
    ASSERT_EQ(warnings.size(), 1u) << cv;
    EXPECT_EQ(warnings[0].rfind("variable \"Odd\": CV ", 0), 0u) << warnings[0];
  }
}

TEST(DecFamily, AVariableOfOtherVariablesIsNoWarning) {
  Family f;
  std::vector<std::string> warnings;
  std::string why;
  // The first variable has no CV, which otherwise earns a warning, but its compositeVal sets other
  // variables by their labels. It yields neither a warning nor an entry, so CV 3 ends up at index
  // 0.
  ASSERT_TRUE(read(decoderxml("",
                              "<variable item=\"Profile\"><compositeVal><compositeChoice "
                              "choice=\"Fast\"><compositeSetting label=\"Accel\" value=\"1\"/>"
                              "</compositeChoice></compositeVal></variable>"
                              "<variable CV=\"3\" label=\"Accel\"/>"),
                   f, warnings, why))
      << why;
  // The message is built only when the check fails, so at(0) is not reached while the list is
  // empty.
  EXPECT_TRUE(warnings.empty()) << warnings.at(0);
  ASSERT_EQ(f.variables.size(), 1u);
  EXPECT_EQ(f.variables[0].cvs.at(0).cv, 3);
}

TEST(DecFamily, TheTextIsTheUntranslatedLabelOrLabelAttributeOrItem) {
  const struct {
    const char* variable;
    const char* text;
  } cases[] = {
      {"<variable CV=\"2\" label=\"Start Volts\" item=\"Vstart\"><label>Other</label></variable>",
       "Other"},
      {"<variable CV=\"2\" label=\"Start Volts\" item=\"Vstart\"><label "
       "xml:lang=\"de\">Anfahrspannung</label></variable>",
       "Start Volts"},
      {"<variable CV=\"2\" item=\"Vstart\"><label xml:lang=\"de\">Anfahrspannung</label>"
       "<label>Start\n      voltage </label></variable>",
       "Start voltage"},
      {"<variable CV=\"2\" item=\"Vstart\"><label "
       "xml:lang=\"de\">Anfahrspannung</label></variable>",
       "Vstart"},
      {"<variable CV=\"2\"><decVal/></variable>", ""},
  };
  // A line break and the blanks around it collapse to one space, and blanks at the end go, which
  // gives "Start voltage". A label with xml:lang is passed over even when it comes first. A
  // variable with nothing to name it is kept, with an empty text.
  for (const auto& c : cases) {
    const Family f = family("", c.variable);
    ASSERT_EQ(f.variables.size(), 1u);
    EXPECT_EQ(f.variables[0].cvs.at(0).text, c.text) << c.variable;
  }
  const Family steps =
      family("", "<variable CV=\"67\" label=\"Speed\"><speedTableVal/></variable>");
  // The CVs of a table share one label, so each gets its step number after it: 67 is step 1 and 94
  // is step 28.
  EXPECT_EQ(steps.variables[0].cvs.front().text, "Speed 1");
  EXPECT_EQ(steps.variables[0].cvs.back().text, "Speed 28");
}

// The lists of a variable and of the <variables> around it, the decoder's own included,
// join: a variable applies where any include names the model (by product ID, name or
// family) and no exclude does, and where the model has the functions and outputs asked.
TEST(DecFamily, IncludeExcludeAndMinimaLimitTheModels) {
  Family f;
  std::vector<std::string> warnings;
  std::string why;
  // The exclude on the outermost element keeps C out of every row. CV 3 joins the 102 of the
  // element around it with its own B: model A passes by product ID and B by name. CV 7 asks for
  // two outputs and A has exactly two, so an equal number meets a minimum.
  ASSERT_TRUE(
      read("<decoder-config><decoder><family name=\"Fam\">"
           "<model model=\"A\" productID=\"101,102\" numFns=\"4\" numOuts=\"2\"/>"
           "<model model=\"B\" productID=\"200\" numFns=\"12\" numOuts=\"6\"/>"
           "<model model=\"C\"/></family>"
           "<variables exclude=\"C\">"
           "<variable CV=\"1\" include=\"A, X\"/>"
           "<variable CV=\"2\" exclude=\"A\"/>"
           "<variables include=\"102\"><variable CV=\"3\" include=\"B\"/></variables>"
           "<variable CV=\"4\" include=\"Fam\"/>"
           "<variable CV=\"5\" exclude=\"200\"/>"
           "<variable CV=\"6\" minFn=\"5\"/>"
           "<variable CV=\"7\" minOut=\"2\"/>"
           "<variable CV=\"8\" minOut=\"3\"/>"
           "</variables></decoder></decoder-config>",
           f, warnings, why))
      << why;
  ASSERT_EQ(f.variables.size(), 8u);
  ASSERT_EQ(f.models.size(), 3u);
  const struct {
    bool a, b, c;
  } applies[] = {{true, false, false}, {false, true, false}, {true, true, false},
                 {true, true, false},  {true, false, false}, {false, true, false},
                 {true, true, false},  {false, true, false}};
  // Row i belongs to CV i + 1, which holds only while the reader keeps document order, nested
  // variables included.
  for (size_t i = 0; i < std::size(applies); ++i) {
    EXPECT_EQ(f.variables[i].appliesto(f, f.models[0]), applies[i].a) << "CV " << i + 1;
    EXPECT_EQ(f.variables[i].appliesto(f, f.models[1]), applies[i].b) << "CV " << i + 1;
    EXPECT_EQ(f.variables[i].appliesto(f, f.models[2]), applies[i].c) << "CV " << i + 1;
  }
  // A model that gives no numbers passes the minima.
  const Model plain{"D", {}, -1, -1, true, ""};
  // Index 5 is CV 6 with minFn 5, and index 7 is CV 8 with minOut 3. Compared as a plain number,
  // -1 would fail both.
  EXPECT_TRUE(f.variables[5].appliesto(f, plain));
  EXPECT_TRUE(f.variables[7].appliesto(f, plain));
}

TEST(DecFamily, OtherFilesAreNotDecoderFiles) {
  const struct {
    const char* xml;
    const char* why;
  } cases[] = {
      {"<programmer-config/>", "not a JMRI decoder file: its root element is <programmer-config>"},
      {"<decoder-config><decoder/></decoder-config>",
       "not a JMRI decoder file: no <decoder> with a <family> in it"},
      {"<decoder-config><decoder><family name=\"F\"/></decoder></decoder-config>",
       "its family names no <model>"},
  };
  for (const auto& c : cases) {
    Family f;
    std::vector<std::string> warnings;
    std::string why;
    EXPECT_FALSE(read(c.xml, f, warnings, why)) << c.xml;
    EXPECT_EQ(why, c.why);
  }
}

TEST(DecFamily, LatinOneFilesAreReadByTheirDeclaration) {
  Family f;
  std::vector<std::string> warnings;
  std::string why;
  ASSERT_TRUE(loadfamily(decoderfile("Latin1_Family.xml"), {}, f, warnings, why)) << why;
  ASSERT_EQ(f.models.size(), 1u);
  // Latin-1 stores the u umlaut as the single byte FC, while UTF-8 needs C3 BC. A reader that took
  // the file's bytes as they are would fail this comparison and the next.
  EXPECT_EQ(f.models[0].name, "M\u00fcller \u00c4ra");
  EXPECT_EQ(f.variables.at(0).cvs.at(0).text, "H\u00f6chstgeschwindigkeit");
}

class DecDeep : public TempDir {};

// As deep as the walk could ever be asked to go, and in time linear in the depth: each
// level a <variables> of its own with a variable in it.
TEST_F(DecDeep, VariablesNestedVeryDeeplyAreReadWithoutExhaustingTheStackInLinearTime) {
  // On a typical 8 MB stack, 200000 levels leave about 42 bytes each, too little for a call frame
  // per level, so a recursive walk would crash here.
  constexpr int depth = 200000;
  std::string xml =
      "<decoder-config><decoder><family name=\"F\"><model model=\"A\"/></family>"
      "<variables include=\"A\">";
  // All closing tags come after the opening ones, so the levels nest and do not follow each other.
  // The last variable sits inside 200001 variables elements.
  for (int i = 0; i < depth; ++i) xml += "<variables><variable CV=\"5\" label=\"Deep\"/>";
  for (int i = 0; i < depth; ++i) xml += "</variables>";
  xml += "</variables></decoder></decoder-config>";
  writefile(dir / "deep.xml", xml);
  Family f;
  std::vector<std::string> warnings;
  std::string why;
  // Only the load is timed, not the building and writing of the file.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(loadfamily(dir / "deep.xml", {}, f, warnings, why)) << why;
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(f.variables.size(), size_t(depth));
  EXPECT_EQ(f.variables.back().cvs.at(0).text, "Deep");
  // The one include at the top reaches the deepest variable as a single entry; levels without a
  // list of their own add nothing to it.
  EXPECT_EQ(f.variables.back().include, std::vector<std::string>{"A"});
  EXPECT_TRUE(f.variables.back().appliesto(f, f.models[0]));
  // Quadratic work at this depth takes minutes; linear work well under a second.
  EXPECT_LT(took, std::chrono::seconds(10));
}

// Where the library's own reader and a looser reading part ways, its reader decides.
TEST(DecFamily, VariablesAreTakenWhereTheLibrarysReaderTakesThem) {
  Family f;
  std::vector<std::string> warnings;
  std::string why;
  ASSERT_TRUE(
      read("<decoder-config><decoder><family name=\"Fam\">"
           "<model model=\"A\"/><model model=\"B\"/></family>"
           "<variable CV=\"1\" label=\"In the decoder\"/>"
           "<variables>"
           "<variable CV=\"2\" include=\"A, B\"/>"
           "<group><variable CV=\"3\" label=\"In a group\"/></group>"
           "<variables exclude=\" A\"><variable CV=\"4\"/></variables>"
           "</variables>"
           "<variables><variable CV=\"5\" label=\"Second\"/></variables>"
           "</decoder></decoder-config>",
           f, warnings, why))
      << why;
  // CVs 1, 3 and 5 are passed over in silence: the first lies directly in the decoder, the second
  // in a group, the third in a second variables element. That leaves CVs 2 and 4.
  EXPECT_TRUE(warnings.empty());
  ASSERT_EQ(f.variables.size(), 2u);
  EXPECT_EQ(f.variables[0].cvs.at(0).cv, 2);
  // An include list is split at the comma but keeps its blanks, unlike the product IDs. "A, B"
  // therefore names A and " B".
  EXPECT_TRUE(f.variables[0].appliesto(f, f.models[0]));
  EXPECT_FALSE(f.variables[0].appliesto(f, f.models[1]));  // " B" is not "B"
  EXPECT_EQ(f.variables[1].cvs.at(0).cv, 4);
  EXPECT_TRUE(f.variables[1].appliesto(f, f.models[0]));  // " A" excludes no "A"
}

}  // namespace
}  // namespace decimport::test
