// CV value files: Save, Load, Open and Compare.
#include "service/cvfiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "service/dectypes.h"
#include "service/servicefixture.h"
#include "service/servicemode.h"
#include "state/tables.h"

namespace {

class CvFiles : public Service {
 protected:
  // A type listing CVs 1, 29 and 7, read from the decoder on entry.
  void SetUp() override {
    Service::SetUp();
    file("A.DEC", "Test type\r\n1 Address\r\n29\r\n7 Version\r\n");
    c.curdec = 0;
    c.autoload = 1;
  }
  int writes() const {
    return static_cast<int>(std::count_if(driver_.calls.begin(), driver_.calls.end(),
                                          [](const auto& call) { return call.in.ah() == 0x39; }));
  }
  bool shows(const std::string& text) const { return messages().find(text) != std::string::npos; }
};

const std::string saved = "Test type\r\n1 3 Address\r\n7 20 Version\r\n29 6 \r\n";

TEST_F(CvFiles, SavedFileOpensAndSavesAgainByteForByte) {
  afterread("sdone.cv\r");
  now("otwo.cv\r");  // missing: nothing changes
  now("oone.cv\r");
  now("sdthree.cv\r");
  run();
  EXPECT_EQ(contents("one.cv"), saved);
  EXPECT_EQ(contents("three.cv"), saved);
  EXPECT_TRUE(shows("The file is now saved to your disk.\n"));
  EXPECT_TRUE(shows("Enter a filename: two.cv\nError - can't open file\n"));
  EXPECT_EQ(c.curdec, FILESLOT);
  EXPECT_STREQ(decoders[FILESLOT], "Test type");
  EXPECT_EQ(cvcount[FILESLOT], 3);
  EXPECT_EQ(row(16), "   1   3 Address");
  EXPECT_EQ(row(17), "   7  20 Version");
  EXPECT_EQ(row(18), "  29   6");
  EXPECT_EQ(visit.cvpos, READIDLE);
}

// A CV file saved through a symlink: the file it points to takes the values and keeps
// its permissions; the link stays.
TEST_F(CvFiles, SaveThroughASymlinkKeepsTheLinkAndTheFilesMode) {
  file("real.cv", "old");
  ASSERT_EQ(chmod("real.cv", 0600), 0);
  ASSERT_EQ(symlink("real.cv", "link.cv"), 0);
  afterread("sdlink.cv\r");
  run();
  EXPECT_TRUE(shows("The file is now saved to your disk.\n"));
  EXPECT_EQ(contents("real.cv"), saved);
  struct stat st;
  ASSERT_EQ(lstat("link.cv", &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat("real.cv", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(CvFiles, SaveQuestionRepeatsUntilDLOrC) {
  afterread("sDxc");
  run();
  const std::string m = messages();
  EXPECT_NE(m.find("Save changes to disk, loco or cancel?\nSave changes to disk, loco or cancel?\n"
                   "Save changes to disk, loco or cancel?\nCancelled\n"),
            std::string::npos);
}

TEST_F(CvFiles, SaveToALocoWritesOnlyValuesThatWereRead) {
  sim_.setdecoder(false);
  when([] { return visit.cvlpos == 1; }, "");  // CV 1 found nothing
  when(
      [this] {
        sim_.setdecoder(true);
        return visit.cvlpos == 2;
      },
      "\x1bslsdpart.cv\r");  // CV 7 read, CV 29 never reached
  run();
  EXPECT_TRUE(shows("2 CVs not written\nThe changes are now saved to the loco.\n"));
  ASSERT_EQ(writes(), 1);
  EXPECT_TRUE(called("AH=39 AL=14 BX=0006"));
  EXPECT_EQ(contents("part.cv"), "Test type\r\n1 -1 Address\r\n7 20 Version\r\n29 -1 \r\n");
}

TEST_F(CvFiles, SaveThatCannotWriteChangesNothing) {
  setchange(7);
  afterread("sdno/such/dir.cv\r");
  run();
  EXPECT_TRUE(shows("Enter a filename: no/such/dir.cv\nError - can't open file\n"));
  EXPECT_EQ(getchange(7), 1);
  now("sd\r");
  run();
  EXPECT_TRUE(shows("Enter a filename:\nError - can't open file\n"));
}

// A folder, a FIFO with no writer (opening it must not wait for one) and a device:
// Open, Load and Compare cannot open them, and Save does not replace them.
TEST_F(CvFiles, ANameThatIsNoOrdinaryFileCannotBeOpened) {
  ASSERT_EQ(mkdir("adir", 0777), 0);
  ASSERT_EQ(mkfifo("afifo", 0666), 0);
  ASSERT_EQ(symlink("/dev/null", "adevice"), 0);
  for (const std::string name : {"adir", "afifo", "adevice"}) {
    afterread("o" + name + "\rl" + name + "\rc" + name + "\rsd" + name + "\r");
    run();
    EXPECT_TRUE(shows("Enter a filename: " + name + "\nError - can't open file\n" +
                      "Enter a filename to be loaded to the locomotive:\n" + name +
                      "\nError - can't open file\n" + "Enter a filename: " + name +
                      "\nError - can't open file\n"))
        << name;
    EXPECT_TRUE(shows("Save changes to disk, loco or cancel?\nEnter a filename: " + name +
                      "\nError - can't open file\n"))
        << name;
    EXPECT_EQ(c.curdec, 0);  // the table stays as it was
    EXPECT_EQ(row(16), "   1   3 Address");
  }
  struct stat st;
  ASSERT_EQ(stat("afifo", &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A type file that became a FIFO after the listing is not read when it is selected.
TEST_F(CvFiles, ATypeFileThatBecameAFifoCannotBeOpened) {
  c.autoload = 0;
  when(
      [] {
        unlink("A.DEC");
        return mkfifo("A.DEC", 0666) == 0;
      },
      "0");
  run();
  EXPECT_TRUE(shows("Selected decoder Test type\nError - can't open file\n"));
}

TEST_F(CvFiles, CompareReportsEachDifferingCv) {
  file("v.cv", "Test type\r\n1 3 a\r\n7 21 b\r\n29 6\r\n");
  file("same.cv", "Test type\r\n1 3 a\r\n7 20\r\n");
  c.autoload = 0;
  now("cv.cv\r");
  now("csame.cv\r");
  run();
  EXPECT_TRUE(
      shows("Enter a filename: v.cv\nError on CV7\nFile and locomotive are NOT equal\n"
            "Enter a filename: same.cv\nFile and locomotive are equal\n"));
}

TEST_F(CvFiles, AFileWithOnlyItsNameLine) {
  file("name.cv", "Only a name\r\n");
  c.autoload = 0;
  now("cname.cv\r");
  now("lname.cv\r");
  now("oname.cv\r");
  run();
  EXPECT_TRUE(shows("File and locomotive are equal\n"));
  EXPECT_TRUE(
      shows("Enter a filename to be loaded to the locomotive:\nname.cv\n"
            "The file is now loaded to the loco.\n"));
  EXPECT_EQ(writes(), 0);
  EXPECT_EQ(c.curdec, FILESLOT);
  EXPECT_EQ(cvcount[FILESLOT], 0);
  EXPECT_STREQ(decoders[FILESLOT], "Only a name");
  EXPECT_EQ(row(16), "");
}

// A value above 255 is written as its low 8 bits; one that nobody read is not written.
TEST_F(CvFiles, LoadWritesTheFilesValuesAndSkipsTheRest) {
  file("l.cv", "Name\n1 5 a\n3 -1 b\n29 300 c\n2000 1 d\nnot a line\n\n8 9\n");
  c.autoload = 0;
  now("ll.cv\r");
  run();
  EXPECT_TRUE(shows("1 CV not written\nThe file is now loaded to the loco.\n"));
  EXPECT_EQ(writes(), 3);
  EXPECT_EQ(sim_.decoder().cv(1), 5);
  EXPECT_EQ(sim_.decoder().cv(29), 300 & 0xFF);
  EXPECT_EQ(sim_.decoder().cv(8), 9);
  EXPECT_EQ(cvvals[1], 0);  // the table is not changed
}

// A value that no decoder can hold: Open shows it, Compare never finds it equal, even
// where its low 8 bits are what the decoder holds.
TEST_F(CvFiles, AValueAbove255IsKeptAndNeverEqual) {
  file("big.cv", "Big\r\n7 276 Version\r\n1 3 Address\r\n");
  c.autoload = 0;
  now("cbig.cv\r");
  now("obig.cv\r");
  run();
  EXPECT_TRUE(shows("Enter a filename: big.cv\nError on CV7\nFile and locomotive are NOT equal\n"));
  EXPECT_EQ(cvcount[FILESLOT], 2);
  EXPECT_EQ(row(16), "   1   3 Address");
  EXPECT_EQ(row(17), "   7 276 Version");
}

TEST_F(CvFiles, OpenCutsLongNamesAndDescriptionsWithoutLosingLines) {
  const std::string name(40, 'N');
  const std::string text = "A description well over twenty-nine characters";
  file("long.cv", name + "\tx\r\n5 7 " + text + "\r\n6 -1\r\n");
  c.autoload = 0;
  now("olong.cv\r");
  run();
  EXPECT_STREQ(decoders[FILESLOT], name.substr(0, 29).c_str());
  EXPECT_EQ(cvcount[FILESLOT], 2);
  EXPECT_STREQ(comments[5], text.substr(0, 29).c_str());
  EXPECT_EQ(row(16), "   5   7 " + text.substr(0, 29));
  EXPECT_EQ(row(17), "   6  -1");
  now("sdback.cv\r");
  run();  // re-entry clears slot 10's list: nothing is written
  EXPECT_EQ(contents("back.cv"), name.substr(0, 29) + "\r\n");
}

}  // namespace
