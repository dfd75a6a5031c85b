/*
 * Runs writeroster over the fixture roster and compares the files, the printed lines and the
 * return code, then checks cvtext on an entry built in memory. Each run writes into the test's
 * temporary folder and starts with both streams empty, so a test sees the messages of its latest
 * run only. Files do stay from one run to the next, which the test of kept files depends on.
 */
#include "decimport/rosterfiles.h"

#include <gtest/gtest.h>

#include <sstream>

#include "decfixture.h"

namespace decimport {
namespace {

using test::readfile;
using test::writefile;

const std::string ROSTER = std::string(VURIDA_TEST_DATA) + "/roster";

class RosterFiles : public test::TempDir {
 protected:
  int run(Options o) {
    o.roster = ROSTER;
    o.out = dir.string();
    out.str("");
    err.str("");
    return writeroster(o, out, err);
  }
  std::ostringstream out, err;
};

TEST_F(RosterFiles, OneCvValueFilePerDrivableLocomotive) {
  // Locomotives that get no file are named in err, yet the run still returns 0.
  EXPECT_EQ(run({}), 0);
  EXPECT_EQ(out.str(),
            "Kof_II.CV: \"K\u00f6f II\", 11 CVs, 2 indexed CVs left out\n"
            "Switcher_7.CV: \"Switcher 7\", 2 CVs\n"
            "V_100_2335.CV: \"V 100 2335\", 3 CVs, 2 out of range left out\n"
            "Old_5.CV: \"Old 5\", 1 CV, 1 indexed CV left out\n");
  // As service mode saves one: the decoder's name, then the CVs in ascending order.
  EXPECT_EQ(readfile(dir / "Kof_II.CV"),
            "LokSound 5\r\n1 6 \r\n2 15 \r\n3 4 \r\n4 4 \r\n5 255 \r\n6 128 \r\n7 23 \r\n"
            "8 151 \r\n17 192 \r\n18 6 \r\n29 6 \r\n");
  const std::string e = err.str();
  for (const char* said : {"\"BNSF 9647\" has long address 9647", "\"Long 10\" has long address 10",
                           "\"SP 1487\": cannot read"})
    EXPECT_NE(e.find(said), std::string::npos) << said << " in " << e;
}

TEST_F(RosterFiles, KeptUnlessForcedAndTheTypeNamedFromTheLibrary) {
  writefile(dir / "Old_5.CV", "mine\r\n");
  EXPECT_EQ(run({}), 1);
  EXPECT_EQ(readfile(dir / "Old_5.CV"), "mine\r\n");
  EXPECT_NE(err.str().find("Old_5.CV: exists already"), std::string::npos) << err.str();

  const auto lib = dir / "lib";
  std::filesystem::create_directories(lib / "decoders");
  writefile(lib / "decoders" / "ESU_LokSound5.xml",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<decoder-config><decoder>"
            "<family name=\"ESU LokSound 5\" mfg=\"ESU\"><model model=\"LokSound 5\" />"
            "</family></decoder></decoder-config>\n");
  Options o;
  o.lib = lib.string();
  o.force = true;
  EXPECT_EQ(run(o), 1);  // Old_5.CV names another decoder: still kept
  EXPECT_NE(out.str().find("Kof_II.CV: \"K\u00f6f II\", 11 CVs, 2 indexed CVs left out; its type: "
                           "LokSound_5.DEC (vurida-dec ESU_LokSound5.xml --model \"LokSound 5\")"),
            std::string::npos)
      << out.str();
}

TEST(RosterText, NamesThatMeetAreNumberedAndACvStoredTwiceIsWrittenOnce) {
  roster::Entry e;
  e.id = "Gl\u00fcck";
  roster::Values v;
  v.cvs = {{29, 6}, {1, 3}, {29, 2}};
  // The first value stored for CV 29 wins, so 6 is written and 2 dropped, and the CVs are sorted.
  // The u umlaut becomes the one byte 81, as in code page 437. The literal is split after \x81
  // because the c of "ck" would otherwise be read as another hex digit.
  EXPECT_EQ(cvtext(e, v),
            "Gl\x81"
            "ck\r\n1 3 \r\n29 6 \r\n");
}

}  // namespace
}  // namespace decimport
