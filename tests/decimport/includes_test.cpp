// Following xi:includes: where an href points, and what is spliced in.
#include "decimport/includes.h"

#include "decimport/decfixture.h"

namespace decimport::test {
namespace {

// One href and the answer expected for it. An empty lib means that no library folder is known.
// Each case fills either file or why, not both.
struct HrefCase {
  const char* href;
  const char* lib;
  const char* file;  // empty when not followed
  const char* why;   // part of the reason when not followed
};

// The folders are made up, so resolvehref has to give these answers without the files being there.
TEST(DecHref, WebAddressesMapOntoTheLibraryRelativeOnesOntoTheIncludingFile) {
  // The including file sits in decoders/parts, two levels below the library. "../../schema/c.xml"
  // therefore just stays inside /jmri/xml, while "../../../secret/x.xml" arrives at /jmri/secret
  // and is refused.
  const fs::path from = "/jmri/xml/decoders/parts/part.xml";
  const HrefCase cases[] = {
      {"http://jmri.org/xml/decoders/nmra/a.xml", "/jmri/xml", "/jmri/xml/decoders/nmra/a.xml", ""},
      {"https://www.jmri.org/xml/decoders/parts/b.xml", "/jmri/xml",
       "/jmri/xml/decoders/parts/b.xml", ""},
      {"../nmra/c.xml", "/jmri/xml", "/jmri/xml/decoders/nmra/c.xml", ""},
      {"../../schema/c.xml", "/jmri/xml", "/jmri/xml/schema/c.xml", ""},
      {"c.xml", "", "/jmri/xml/decoders/parts/c.xml", ""},
      {"../../../secret/x.xml", "/jmri/xml", "", "the path leaves /jmri/xml"},
      {"../c.xml", "", "", "the path leaves /jmri/xml/decoders/parts"},
      {"http://jmri.org/xml/decoders/nmra/a.xml", "", "", "no library folder"},
      {"http://jmri.org/xml/../../etc/passwd", "/jmri/xml", "", "leaves the library"},
      {"http://jmri.org/xml//etc/passwd", "/jmri/xml", "", "leaves the library"},
      {"/etc/passwd", "/jmri/xml", "", "only addresses"},
      {"http://example.com/xml/a.xml", "/jmri/xml", "", "only addresses"},
      {"file:///etc/passwd", "/jmri/xml", "", "only addresses"},
      {"", "/jmri/xml", "", "no href"},
  };
  for (const HrefCase& c : cases) {
    // No include leaves the library, or without one the folder of the file given.
    const fs::path root = *c.lib ? fs::path(c.lib) : from.parent_path();
    const IncludeTarget t = resolvehref(c.href, from, c.lib, root);
    EXPECT_EQ(t.file, fs::path(c.file)) << c.href;
    // For a followed href c.why is empty and this finds it in any text; the check below is the one
    // that then demands an empty reason.
    EXPECT_NE(t.why.find(c.why), std::string::npos) << c.href << ": " << t.why;
    EXPECT_EQ(t.why.empty(), *c.why == '\0') << c.href;
  }
}

class DecLibrary : public TempDir {};

// A file straight in the library folder, beside decoders/, finds it as well as one inside
// decoders/. The last case expects an empty path, which holds as long as no folder above the
// temporary one has a decoders folder in it.
TEST_F(DecLibrary, IsTheNearestFolderAboveTheFileThatHoldsDecoders) {
  EXPECT_EQ(findlibrary(decoderfile("SomeTrains_4fn.xml")), library());
  EXPECT_EQ(findlibrary(library() / "not-a-decoder.xml"), library());
  EXPECT_EQ(findlibrary(dir / "family.xml"), fs::path());
}

// The temporary folder serves twice: as the place of a file that is not there, and as a folder
// passed where a file is expected.
class DecParse : public TempDir {};

TEST_F(DecParse, NamesTheReasonAFileCannotBeRead) {
  // The failures come from three stages: opening, the kind of file, and parsing. pugixml reports a
  // parse error as an offset into the text, so the line number in the last message has to be
  // worked out from that.
  const struct {
    fs::path file;
    const char* why;
  } cases[] = {
      {dir / "missing.xml", "No such file or directory"},
      {dir, "not an ordinary file"},
      {library() / "broken.xml", "not well-formed XML: Start-end tags mismatch at line 5"},
  };
  for (const auto& c : cases) {
    pugi::xml_document doc;
    std::string why;
    EXPECT_FALSE(parsexml(c.file, doc, why)) << c.file;
    EXPECT_EQ(why, c.why) << c.file;
  }
}

// The labels of the variables below node, in document order.
std::vector<std::string> labels(pugi::xml_node node) {
  // The search goes to any depth, so it sees variables inside spliced parts as well as the file's
  // own. One without a label still adds an entry, an empty string, so it is not lost from the
  // comparison.
  std::vector<std::string> found;
  for (pugi::xpath_node v : node.select_nodes(".//variable"))
    found.push_back(v.node().attribute("label").value());
  return found;
}

TEST(DecIncludes, NestedWebAndRelativeIncludesAreSplicedInWhereTheyStand) {
  pugi::xml_document doc;
  std::string why;
  const fs::path file = decoderfile("SomeTrains_4fn.xml");
  ASSERT_TRUE(parsexml(file, doc, why)) << why;
  // Includes gets the library folder that web addresses map onto; expand gets the node to work on,
  // which it changes in place, and the file that relative addresses start from.
  Includes includes(library());
  const pugi::xml_node decoder = doc.document_element().child("decoder");
  includes.expand(decoder, file);
  EXPECT_TRUE(includes.warnings().empty());
  const pugi::xml_node variables = decoder.child("variables");
  // The web include comes first and brings the CV 29 part with it; the relative one last.
  const pugi::xml_node first = variables.first_child();
  // The include element is replaced by the root element of the file it names, not just by that
  // element's children, so <variables> ends up inside <variables>. The include and exclude lists
  // on a part's root thus stay in force for the part.
  EXPECT_STREQ(first.name(), "variables");
  EXPECT_STREQ(first.first_child().attribute("item").value(), "Short Address");
  EXPECT_EQ(first.select_nodes(".//variable[@CV='29']").size(), 3u);
  // A relative include's content sits in the last child alone, which shows that the parts are not
  // mixed.
  EXPECT_EQ(labels(variables.last_child()),
            (std::vector<std::string>{"Headlight on F0 forward", "Taillight on F0 forward",
                                      "Light Effects"}));
  // No include element is left behind, at any depth. local-name() matches it whatever prefix the
  // file uses.
  EXPECT_TRUE(variables.select_nodes(".//*[local-name()='include']").empty());
}

// An include that cannot be read does not stop the expansion; the file's own variables are all
// still found afterwards.
TEST(DecIncludes, AMissingIncludeIsAWarningAndTheRestStays) {
  pugi::xml_document doc;
  std::string why;
  const fs::path file = decoderfile("Missing_Include.xml");
  ASSERT_TRUE(parsexml(file, doc, why));
  Includes includes(library());
  includes.expand(doc.document_element(), file);
  ASSERT_EQ(includes.warnings().size(), 1u);
  // A warning names the file the include stands in, the address as written, the path it was mapped
  // to, and the reason.
  EXPECT_EQ(includes.warnings()[0],
            file.string() + ": include http://jmri.org/xml/decoders/nmra/notInTheLibrary.xml: " +
                (library() / "decoders/nmra/notInTheLibrary.xml").string() +
                ": No such file or directory");
  EXPECT_EQ(labels(doc), (std::vector<std::string>{"Start Volts", "Lights"}));
}

// A library of one family file in dir/xml/decoders, beside a folder outside it.
class DecConfined : public TempDir {
 protected:
  // The base has to run first, since it creates the folder that dir names. The secret folder is a
  // sibling of xml, so a leak would show as the label "Secret" in the results.
  void SetUp() override {
    TempDir::SetUp();
    fs::create_directories(dir / "xml" / "decoders" / "parts");
    fs::create_directories(dir / "secret");
    writefile(dir / "secret" / "x.xml", "<variables><variable label=\"Secret\" CV=\"9\"/></variables>");
  }
  // The labels of the family file with these includes, its includes followed with lib.
  std::vector<std::string> expand(const std::string& includes, const fs::path& lib) {
    // The family file is written anew on each call, so one test can try several includes in turn.
    // Its own variable A comes before them, and a result of just "A" means that nothing was
    // brought in and nothing was lost.
    const fs::path family = dir / "xml" / "decoders" / "Fam.xml";
    writefile(family, std::string("<decoder-config xmlns:xi=\"http://www.w3.org/2001/XInclude\">"
                                  "<decoder><variables><variable label=\"A\" CV=\"1\"/>") +
                          includes + "</variables></decoder></decoder-config>");
    pugi::xml_document doc;
    std::string why;
    EXPECT_TRUE(parsexml(family, doc, why)) << why;
    // A fresh Includes for each call keeps the warnings of an earlier one out; they are copied
    // into the member because inc ends with the function.
    Includes inc(lib);
    inc.expand(doc.document_element().child("decoder"), family);
    warnings = inc.warnings();
    return labels(doc);
  }
  // The warnings of the latest expand() call only.
  std::vector<std::string> warnings;
};

TEST_F(DecConfined, NoRelativeIncludeOrLinkLeadsOutOfTheLibrary) {
  // The link itself lies in the library while the file behind it does not, so comparing the
  // written paths is not enough: the link has to be followed before the bound is checked.
  fs::create_symlink(dir / "secret" / "x.xml", dir / "xml" / "decoders" / "parts" / "link.xml");
  for (const char* href : {"../../secret/x.xml", "parts/link.xml"}) {
    const std::string inc = std::string("<xi:include href=\"") + href + "\"/>";
    EXPECT_EQ(expand(inc, dir / "xml"), (std::vector<std::string>{"A"})) << href;
    ASSERT_EQ(warnings.size(), 1u) << href;
    // The warning has to mention the library folder. It is read before the next expand() call,
    // which replaces the warnings.
    EXPECT_NE(warnings[0].find((dir / "xml").string()), std::string::npos) << warnings[0];
    // Without a library the family's own folder is the bound.
    EXPECT_EQ(expand(inc, {}), (std::vector<std::string>{"A"})) << href;
  }
}

// The library named by another way than the file (a link to it) still maps a web
// address of the file itself onto the file.
TEST_F(DecConfined, AFamilyThatIncludesItselfByWebAddressIsCaughtAtOnce) {
  // By web address the family is dir/lib/decoders/Fam.xml, but it was opened as
  // dir/xml/decoders/Fam.xml. Compared as text the two differ, and the file would be spliced into
  // itself once before the loop was noticed, giving "A" twice.
  fs::create_directory_symlink(dir / "xml", dir / "lib");
  EXPECT_EQ(expand("<xi:include href=\"http://jmri.org/xml/decoders/Fam.xml\"/>", dir / "lib"),
            (std::vector<std::string>{"A"}));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("it includes itself"), std::string::npos) << warnings[0];
}

class DecLoops : public TempDir {};

// The top includes a, a includes b, and b includes a again while a is still being expanded. That
// last step is refused with the one warning, which leaves A and B once each.
TEST_F(DecLoops, AFileThatIncludesItselfIsIncludedOnce) {
  const char* xi = "xmlns:xi=\"http://www.w3.org/2001/XInclude\"";
  writefile(dir / "a.xml", std::string("<variables ") + xi +
                               "><variable label=\"A\" CV=\"1\"/><xi:include href=\"b.xml\"/>"
                               "</variables>");
  writefile(dir / "b.xml", std::string("<variables ") + xi +
                               "><variable label=\"B\" CV=\"2\"/><xi:include href=\"a.xml\"/>"
                               "</variables>");
  pugi::xml_document doc;
  // The top document exists only in memory. The name top.xml passed to expand merely says which
  // folder its relative addresses start from.
  doc.load_string((std::string("<top ") + xi + "><xi:include href=\"a.xml\"/></top>").c_str());
  Includes includes({});
  includes.expand(doc, dir / "top.xml");
  EXPECT_EQ(labels(doc), (std::vector<std::string>{"A", "B"}));
  ASSERT_EQ(includes.warnings().size(), 1u);
  EXPECT_NE(includes.warnings()[0].find("include a.xml: it includes itself"), std::string::npos);
}

// Here the loop leads back to the file the expansion began with, which was opened by parsexml and
// not by an include. expand therefore has to count its starting file as already open.
TEST_F(DecLoops, AFamilyFileThatIncludesItselfIsALoopAndItsWarningsComeOnce) {
  const char* xi = "xmlns:xi=\"http://www.w3.org/2001/XInclude\"";
  writefile(dir / "family.xml",
            std::string("<decoder-config ") + xi +
                "><decoder><variables><variable label=\"A\" CV=\"1\"/>"
                "<xi:include href=\"family.xml\"/><xi:include href=\"part.xml\"/>"
                "<xi:include href=\"absent.xml\"/></variables></decoder></decoder-config>");
  writefile(dir / "part.xml", std::string("<variables ") + xi +
                                  "><variable label=\"P\" CV=\"2\"/>"
                                  "<xi:include href=\"./family.xml\"/></variables>");
  pugi::xml_document doc;
  std::string why;
  ASSERT_TRUE(parsexml(dir / "family.xml", doc, why)) << why;
  Includes includes({});
  includes.expand(doc.document_element().child("decoder"), dir / "family.xml");
  EXPECT_EQ(labels(doc), (std::vector<std::string>{"A", "P"}));
  const std::vector<std::string>& w = includes.warnings();
  // The warnings come in document order: the family's own loop, the loop through part.xml, then
  // the absent file. A second pass over the family would repeat them.
  ASSERT_EQ(w.size(), 3u) << ::testing::PrintToString(w);
  EXPECT_NE(w[0].find("family.xml: include family.xml: it includes itself"), std::string::npos);
  // "./family.xml" is spelled differently from the path the file was opened by and is still
  // recognised.
  EXPECT_NE(w[1].find("part.xml: include ./family.xml: it includes itself"), std::string::npos);
  EXPECT_NE(w[2].find("include absent.xml: "), std::string::npos);
}

// No part leads back to itself, so the check for loops does not help here; only the limit on the
// total number of nodes ends the expansion.
TEST_F(DecLoops, PartsThatIncludeEachOtherTwiceOverAreCutOffInTime) {
  // Part k includes part k + 1 twice: followed to the end, 2^30 copies of the last.
  constexpr int levels = 30;
  const char* xi = "xmlns:xi=\"http://www.w3.org/2001/XInclude\"";
  // Writes p0 to p29 with two includes each; p30, written below, holds the single variable. The
  // files stay tiny, and it is just the expanded tree that doubles at every level, to about a
  // thousand million copies.
  for (int k = 0; k < levels; ++k) {
    const std::string next = "<xi:include href=\"p" + std::to_string(k + 1) + ".xml\"/>";
    writefile(dir / ("p" + std::to_string(k) + ".xml"),
              std::string("<variables ") + xi + ">" + next + next + "</variables>");
  }
  writefile(dir / ("p" + std::to_string(levels) + ".xml"),
            "<variables><variable label=\"Last\" CV=\"1\"/></variables>");
  pugi::xml_document doc;
  doc.load_string((std::string("<top ") + xi + "><xi:include href=\"p0.xml\"/></top>").c_str());
  Includes includes({});
  includes.expand(doc, dir / "top.xml");
  ASSERT_FALSE(includes.warnings().empty());
  // The limit's warning is the last one, so after it no further include is tried and reported.
  EXPECT_NE(includes.warnings().back().find("the includes together pass 3000000 nodes"),
            std::string::npos)
      << includes.warnings().back();
  // Each variable is at least one node, so the count of variables cannot pass the limit on nodes.
  EXPECT_LE(doc.select_nodes("//variable").size(), 3000000u);
}

}  // namespace
}  // namespace decimport::test
