// The CV list of one model: which CVs, each once, and what its description says.
#include "decimport/cvlist.h"

#include "decimport/decfixture.h"

namespace decimport::test {
namespace {

std::vector<int> numbers(const CvList& list) {
  std::vector<int> cvs;
  for (const auto& [cv, text] : list.cvs) cvs.push_back(cv);
  return cvs;
}

Variable var(std::vector<Covered> cvs, std::vector<std::string> indexed = {},
             std::vector<std::string> include = {}) {
  return {std::move(cvs), std::move(indexed), std::move(include), {}, -1, -1};
}

const Model modela{"A", {}, -1, -1, true, ""};

TEST(DecCvList, EachModelOfTheFixtureFamilyListsItsOwnCvs) {
  Family f;
  std::vector<std::string> warnings;
  std::string why;
  ASSERT_TRUE(loadfamily(decoderfile("SomeTrains_4fn.xml"), {}, f, warnings, why)) << why;
  EXPECT_TRUE(warnings.empty());
  ASSERT_EQ(f.models.size(), 2u);

  const CvList a = cvlist(f, f.models[0]);
  EXPECT_EQ(a.unreachable, 0);
  EXPECT_EQ(a.mode, "dir");
  EXPECT_EQ(a.name, "Model A");
  EXPECT_EQ(numbers(a), (std::vector<int>{1, 2, 3, 4, 7, 8, 17, 18, 29, 33, 47, 48, 49}));
  EXPECT_EQ(a.indexed, 0);

  const CvList b = cvlist(f, f.models[1]);
  std::vector<int> expected{1, 2, 3, 4, 5, 6, 7, 8, 17, 18, 29, 33, 47, 48};
  for (int cv = 67; cv <= 94; ++cv) expected.push_back(cv);
  expected.push_back(258);  // its CV, not its CVname
  EXPECT_EQ(numbers(b), expected);
  EXPECT_EQ(b.indexed, 1);

  EXPECT_EQ(a.cvs.at(3), "Acceleration rate");
  EXPECT_EQ(a.cvs.at(4), "Decel");
  EXPECT_EQ(a.cvs.at(18), "Long Address");
  EXPECT_EQ(a.cvs.at(29), "Configuration Data #1");
  EXPECT_EQ(a.cvs.at(33), "Output Location FL(f)");
  EXPECT_EQ(b.cvs.at(94), "Speed Table 28");
}

// The standard's name only where the file's variables are the standard's settings:
// the bits of a configuration or output CV. Elsewhere the file means something else by
// the CV (an alternative function map at 69, a cell address at 3).
TEST(DecCvList, ASharedCvOfTheStandardsBitsHasItsNameElseTheTextsJoined) {
  const struct {
    int cv;
    std::vector<std::string> texts;
    const char* description;
  } cases[] = {
      {29, {"Direction", "Speed Steps", "Address Format"}, "Configuration Data #1"},
      {38, {"F4 on output 1", "F4 on output 2"}, "Output Location F4"},
      {112, {"Sound on", "Lights on", "Sound on"}, "Sound on/Lights on"},
      {112, {"Sound on", ""}, "Sound on"},
      {29, {"", ""}, "Configuration Data #1"},
      {112, {""}, ""},
      {29, {"Direction"}, "Direction"},
      {69,
       {"AltFL(f) controls output 1", "AltFL(f) controls output 2"},
       "AltFL(f) controls output 1/AltFL(f) controls output 2"},
      {3, {"Cell address low", "Cell address high"}, "Cell address low/Cell address high"},
      {3, {"", ""}, ""},
      {67, {"Step 1", "Kick"}, "Step 1/Kick"},
  };
  for (const auto& c : cases) {
    Family f{"F", "M", {modela}, "dir", {}};
    for (const std::string& t : c.texts) f.variables.push_back(var({{c.cv, t}}));
    const CvList list = cvlist(f, modela);
    ASSERT_EQ(list.cvs.size(), 1u);
    EXPECT_EQ(list.cvs.at(c.cv), c.description) << c.description;
  }
}

TEST(DecCvList, OnlyCvsOneTo1023AreListedAndIndexedOnesCountedOnce) {
  Family f{"F", "M", {modela}, "dir", {}};
  f.variables.push_back(var({{0, "Zero"}, {1, "One"}, {1023, "Last"}, {1024, "Beyond"}}));
  f.variables.push_back(var({}, {"16.0.257", "16.0.258"}));
  f.variables.push_back(var({}, {"16.0.257"}));
  f.variables.push_back(var({}, {"16.0.300"}, {"B"}));
  const CvList list = cvlist(f, modela);
  EXPECT_EQ(numbers(list), (std::vector<int>{1, 1023}));
  EXPECT_EQ(list.outside, (std::vector<int>{0, 1024}));
  EXPECT_EQ(list.indexed, 2);
}

// Register mode hands the console register numbers: CV 29 is register 5, and the CVs
// that no register reaches (5 and 6 among them: register 6 is the page register) are
// counted and left out rather than written to whatever register their number names.
TEST(DecCvList, ARegisterModeTypeListsRegisters) {
  Family f{"F", "M", {modela}, "reg", {}};
  for (int cv : {1, 2, 3, 4, 5, 6, 7, 8, 17, 18, 29, 1100})
    f.variables.push_back(var({{cv, "CV " + std::to_string(cv)}}));
  f.variables.push_back(var({{29, "Direction"}}));
  f.variables.push_back(var({}, {"16.0.257"}));
  const CvList list = cvlist(f, modela);
  EXPECT_EQ(list.cvs, (std::map<int, std::string>{{1, "CV 1"},
                                                  {2, "CV 2"},
                                                  {3, "CV 3"},
                                                  {4, "CV 4"},
                                                  {5, "Configuration Data #1"},
                                                  {7, "CV 7"},
                                                  {8, "CV 8"}}));
  EXPECT_EQ(list.unreachable, 4);
  EXPECT_EQ(list.indexed, 1);
  EXPECT_EQ(list.outside, (std::vector<int>{1100}));
}

}  // namespace
}  // namespace decimport::test
