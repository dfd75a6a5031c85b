// Reading a decoder family: models, the programming mode, the CVs of each variable.
#include "decimport/family.h"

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
  const Family f = family("", "");
  EXPECT_EQ(f.name, "F");
  EXPECT_EQ(f.mfg, "M");
  EXPECT_EQ(f.models, (std::vector<std::string>{"A", "B"}));
}

TEST(DecFamily, ModeIsDirectWhenItWorksElsePagedElseRegister) {
  const struct {
    const char* programming;
    const char* mode;
  } cases[] = {
      {"<programming direct=\"yes\" paged=\"yes\" register=\"yes\"/>", "dir"},
      {"<programming direct=\"byteOnly\" paged=\"yes\"/>", "dir"},
      {"<programming direct=\"bitOnly\"/>", "dir"},
      {"<programming direct=\"no\" paged=\"yes\" register=\"yes\"/>", "pag"},
      {"<programming direct=\"no\" paged=\"no\" register=\"yes\" ops=\"yes\"/>", "reg"},
      {"<programming direct=\"no\" paged=\"no\" register=\"no\" ops=\"yes\"/>", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(family(c.programming, "").mode, c.mode) << c.programming;
}

struct CvCase {
  const char* variable;
  std::vector<int> cvs;
  std::vector<std::string> indexed;
};

TEST(DecFamily, AVariableCoversItsCvsAndWhatItsValueReaches) {
  std::vector<int> speedtable;
  for (int cv = 67; cv <= 94; ++cv) speedtable.push_back(cv);
  const CvCase cases[] = {
      {"<variable CV=\"29\" mask=\"XXVXXXXX\"><enumVal/></variable>", {29}, {}},
      {"<variable CV=\"1,2\"><decVal/></variable>", {1, 2}, {}},
      {"<variable CV=\" 257-259 \"><decVal/></variable>", {257, 258, 259}, {}},
      {"<variable CV=\"300:301\"><decVal/></variable>", {300, 301}, {}},
      {"<variable CV=\"17\"><longAddressVal/></variable>", {17, 18}, {}},
      {"<variable CV=\"17,18\"><longAddressVal/></variable>", {17, 18}, {}},
      {"<variable CV=\"67\"><speedTableVal/></variable>", speedtable, {}},
      {"<variable CV=\"47\"><splitVal highCV=\"48\"/></variable>", {47, 48}, {}},
      {"<variable CV=\"12,13\"><splitVal/></variable>", {12, 13}, {}},
      {"<variable CV=\"16.2.257\"><decVal/></variable>", {}, {"16.2.257"}},
      {"<variable CV=\"257\" CVname=\"16.0.257\"><decVal/></variable>", {}, {"16.0.257"}},
      {"<ivariable CVname=\"16.0.260\"><decVal/></ivariable>", {}, {"16.0.260"}},
      {"<variable CV=\"1100\"><decVal/></variable>", {1100}, {}},
  };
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
  for (const char* cv :
       {"CV=\"abc\"", "CV=\"\"", "", "CV=\"5-2\"", "CV=\"-3\"", "CV=\"2147483647\""}) {
    Family f;
    std::vector<std::string> warnings;
    std::string why;
    const std::string var = std::string("<variable label=\"Odd\" ") + cv + "><decVal/></variable>";
    ASSERT_TRUE(read(decoderxml("", var), f, warnings, why)) << why;
    EXPECT_TRUE(f.variables.empty()) << cv;
    ASSERT_EQ(warnings.size(), 1u) << cv;
    EXPECT_EQ(warnings[0].rfind("variable \"Odd\": CV ", 0), 0u) << warnings[0];
  }
}

TEST(DecFamily, TheTextIsTheLabelAttributeOrUntranslatedLabelOrItem) {
  const struct {
    const char* variable;
    const char* text;
  } cases[] = {
      {"<variable CV=\"2\" label=\"Start Volts\" item=\"Vstart\"><label>Other</label></variable>",
       "Start Volts"},
      {"<variable CV=\"2\" item=\"Vstart\"><label xml:lang=\"de\">Anfahrspannung</label>"
       "<label>Start\n      voltage </label></variable>",
       "Start voltage"},
      {"<variable CV=\"2\" item=\"Vstart\"><label "
       "xml:lang=\"de\">Anfahrspannung</label></variable>",
       "Vstart"},
      {"<variable CV=\"2\"><decVal/></variable>", ""},
  };
  for (const auto& c : cases) {
    const Family f = family("", c.variable);
    ASSERT_EQ(f.variables.size(), 1u);
    EXPECT_EQ(f.variables[0].cvs.at(0).text, c.text) << c.variable;
  }
  const Family steps =
      family("", "<variable CV=\"67\" label=\"Speed\"><speedTableVal/></variable>");
  EXPECT_EQ(steps.variables[0].cvs.front().text, "Speed 1");
  EXPECT_EQ(steps.variables[0].cvs.back().text, "Speed 28");
}

TEST(DecFamily, IncludeAndExcludeListsOfTheVariableAndAroundItLimitTheModels) {
  const Family f =
      family("",
             "<variable CV=\"1\" include=\"A, C\"/>"
             "<variable CV=\"2\" exclude=\"A\"/>"
             "<variables exclude=\"B\"><variable CV=\"3\" include=\"A,B\"/></variables>"
             "<variable CV=\"4\"/>");
  ASSERT_EQ(f.variables.size(), 4u);
  const struct {
    bool a, b;
  } applies[] = {{true, false}, {false, true}, {true, false}, {true, true}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(f.variables[i].appliesto("A"), applies[i].a) << i;
    EXPECT_EQ(f.variables[i].appliesto("B"), applies[i].b) << i;
  }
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
  EXPECT_EQ(f.models, (std::vector<std::string>{"M\u00fcller \u00c4ra"}));
  EXPECT_EQ(f.variables.at(0).cvs.at(0).text, "H\u00f6chstgeschwindigkeit");
}

class DecDeep : public TempDir {};

TEST_F(DecDeep, ElementsNestedVeryDeeplyAreWalkedWithoutExhaustingTheStack) {
  constexpr int depth = 200000;
  std::string xml =
      "<decoder-config><decoder><family name=\"F\"><model model=\"A\"/></family>"
      "<variables>";
  for (int i = 0; i < depth; ++i) xml += "<g>";
  xml += "<variable CV=\"5\" label=\"Deep\"/>";
  for (int i = 0; i < depth; ++i) xml += "</g>";
  xml += "</variables></decoder></decoder-config>";
  writefile(dir / "deep.xml", xml);
  Family f;
  std::vector<std::string> warnings;
  std::string why;
  ASSERT_TRUE(loadfamily(dir / "deep.xml", {}, f, warnings, why)) << why;
  ASSERT_EQ(f.variables.size(), 1u);
  EXPECT_EQ(f.variables[0].cvs.at(0).text, "Deep");
}

}  // namespace
}  // namespace decimport::test
