// Decoder type files and the CV bitmaps.
#include "service/dectypes.h"

#include <cstdio>
#include <cstring>

#include "service/servicefixture.h"
#include "state/tables.h"

namespace {

// The place where a CV's flag is expected: word cv / 32, bit cv % 32. CV 1023 is 31 * 32 + 31, so
// the top bit of word 31.
struct Bit {
  int cv, word;
  uint32_t mask;
};

TEST(Flags, CvNumberIsWordAndBit) {
  const Bit cases[] = {{0, 0, 1u}, {29, 0, 1u << 29}, {32, 1, 1u}, {1023, 31, 1u << 31}};
  for (const Bit& b : cases) {
    // Both maps start empty in each case, since the whole word is compared below and a bit left
    // from an earlier CV would show in it.
    clearbits(CVcs);
    std::memset(CVs, 0, sizeof CVs);
    setflag(3, b.cv);
    setchange(b.cv);
    EXPECT_EQ(CVs[3][b.word], b.mask) << b.cv;
    EXPECT_EQ(CVcs[b.word], b.mask) << b.cv;
    EXPECT_EQ(getflag(3, b.cv), 1);
    EXPECT_EQ(getflag(2, b.cv), 0);
    EXPECT_EQ(getchange(b.cv), 1);
    // The next lower CV must stay unmarked; CV 0 has none, so CV 1 is asked instead.
    EXPECT_EQ(getchange(b.cv == 0 ? 1 : b.cv - 1), 0);
  }
}

TEST(Flags, NumbersOutsideTheTablesAreIgnored) {
  const int bad[][2] = {{0, -1}, {0, 1024}, {-1, 5}, {NSLOTS, 5}, {0, 40000}};
  std::memset(CVs, 0, sizeof CVs);
  for (const auto& b : bad) {
    setflag(b[0], b[1]);
    setchange(b[1]);
    EXPECT_EQ(getflag(b[0], b[1]), 0);
  }
  // Only the slot maps must be all zero: the pairs with a bad slot pass the valid CV 5 to
  // setchange, so its changed mark may be set.
  for (const auto& row : CVs)
    for (uint32_t w : row) EXPECT_EQ(w, 0u);
  EXPECT_EQ(getchange(-1), 0);
  EXPECT_EQ(getchange(1024), 0);
}

using TypeFiles = Service;

struct Parse {
  const char* text;
  const char* name;
  // Stays -1 unless the first line names a known mode in lower case; "*REG" and "*" still use up
  // that line, and the name comes from the next.
  int mode;
  std::vector<int> cvs;  // listed, ascending
  // Counts accepted lines, not distinct CVs: "3 one" and "3 two" make 2 with a single bit set, and
  // the later description stands.
  int count;
  int cv;  // one CV and its description
  const char* description;
};

// Reads the slot's bitmap back in number order, so a CV listed twice appears once.
std::vector<int> listed(int dec) {
  std::vector<int> out;
  for (int cv = 0; cv < NCVS; ++cv)
    if (getflag(dec, cv)) out.push_back(cv);
  return out;
}

TEST_F(TypeFiles, ParsesModeLineNameAndCvLines) {
  const std::string longname(40, 'N');
  const std::string longtext = "Configuration data with far more than 29 characters";
  const Parse cases[] = {
      {"*reg\r\nLenz LE1\r\n1 Address\r\n29 Configuration\r\n",
       "Lenz LE1",
       1,
       {1, 29},
       2,
       29,
       "Configuration"},
      {"*REG\nCapitals\n1 Address\n", "Capitals", -1, {1}, 1, 1, "Address"},
      {"*\nNo name\n7 Version\n", "No name", -1, {7}, 1, 7, "Version"},
      {"Plain\n1 Address\n8 Maker\n", "Plain", -1, {1, 8}, 2, 8, "Maker"},
      {"Bare\r\n29\r\n", "Bare", -1, {29}, 1, 29, ""},
      {"Twice\n3 one\n3 two\n", "Twice", -1, {3}, 2, 3, "two"},
      {"Skips\n1024 far\n-1 low\nabc\n\n0 Zero\n", "Skips", -1, {0}, 1, 0, "Zero"},
      {"Tabs\n5\t\tAcceleration rate  \n", "Tabs", -1, {5}, 1, 5, "Acceleration rate  "},
  };
  for (const Parse& p : cases) {
    SCOPED_TRACE(p.name);
    file("T.DEC", p.text);
    c.curdec = 0;
    // The first case leaves "Configuration" at CV 29, where the case "Bare" expects an empty
    // description.
    std::memset(comments, 0, sizeof comments);
    ASSERT_EQ(loaddecoders(), 1);
    EXPECT_STREQ(decoders[0], p.name);
    EXPECT_EQ(oldwritemodes[0], p.mode);
    EXPECT_EQ(listed(0), p.cvs);
    EXPECT_EQ(cvcount[0], p.count);
    EXPECT_STREQ(comments[p.cv], p.description);
    EXPECT_STREQ(decoderfiles[0], "T.DEC");
  }
  // Over-long names and descriptions are cut; the rest of the line is not a CV line.
  file("T.DEC", longname + "\r\n12 " + longtext + "\r\n");
  ASSERT_EQ(loaddecoders(), 1);
  EXPECT_STREQ(decoders[0], longname.substr(0, 29).c_str());
  EXPECT_EQ(listed(0), std::vector<int>{12});
  EXPECT_STREQ(comments[12], longtext.substr(0, 29).c_str());
}

// The first ten take slots 0-9 as they always have; the eleventh on take the slots after
// the opened file's, 10, which stays the file's.
TEST_F(TypeFiles, InNameOrderPastTheFileSlotDescriptionsOnlyOfTheSelectedSlot) {
  // Each letter's character code serves as its CV number, so A.dec lists CV 65 as "of A" and C.dec
  // CV 67.
  for (char n = 'L'; n >= 'A'; --n)  // twelve files, written in reverse order
    file(std::string(1, n) + ".dec",
         std::string("Type ") + n + "\n" + std::to_string(n) + " of " + n + "\n");
  file("hidden", "not a type\n");
  // Slot 2 is C.dec, so only its descriptions are loaded; A's bitmap is filled but its text stays
  // empty.
  c.curdec = 2;
  ASSERT_EQ(loaddecoders(), 12);
  EXPECT_STREQ(decoders[0], "Type A");
  EXPECT_STREQ(decoders[9], "Type J");
  EXPECT_STREQ(decoders[11], "Type K");
  EXPECT_STREQ(decoders[12], "Type L");
  EXPECT_STREQ(decoderfiles[2], "C.dec");
  EXPECT_EQ(getflag(2, 'C'), 1);
  EXPECT_EQ(getflag(12, 'L'), 1);
  EXPECT_STREQ(comments[int{'C'}], "of C");
  EXPECT_STREQ(comments[int{'A'}], "");
  EXPECT_EQ(listed(10), std::vector<int>{});
}

TEST_F(TypeFiles, AtMostAHundred) {
  // Two files too many, T100 and T101, which come last in name order and are left out.
  for (int n = 0; n < MAXTYPES + 2; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "T%03d.DEC", n);
    file(name, std::string("Type ") + name + "\n1 Address\n");
  }
  ASSERT_EQ(loaddecoders(), MAXTYPES);
  EXPECT_STREQ(decoders[typeslot(MAXTYPES - 1)], "Type T099.DEC");
  // Skipping slot 10 moves the hundredth type, index 99, to slot 100, the last one.
  EXPECT_EQ(typeslot(MAXTYPES - 1), NSLOTS - 1);
}

TEST_F(TypeFiles, LoadingClearsValuesAndBitmapsButNotTheChangedMarks) {
  cvvals[5] = 17;
  // Slot 10 belongs to the opened file, and its list is cleared by a reload too.
  setflag(10, 5);
  setchange(5);
  setknown(5, true);
  loaddecoders();
  EXPECT_EQ(cvvals[5], 0);
  EXPECT_EQ(getflag(10, 5), 0);
  EXPECT_EQ(getknown(5), 0);
  EXPECT_EQ(getchange(5), 1);
}

}  // namespace
