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

Variable var(std::vector<Covered> cvs, std::vector<Limit> limits = {}) {
  return {std::move(cvs), {}, std::move(limits)};
}

TEST(DecCvList, EachModelOfTheFixtureFamilyListsItsOwnCvs) {
  Family f;
  std::vector<std::string> warnings;
  std::string why;
  ASSERT_TRUE(loadfamily(decoderfile("SomeTrains_4fn.xml"), {}, f, warnings, why)) << why;
  EXPECT_TRUE(warnings.empty());
  ASSERT_EQ(f.models.size(), 2u);

  const CvList a = cvlist(f, f.models[0]);
  EXPECT_EQ(a.mode, "dir");
  EXPECT_EQ(a.name, "Model A");
  EXPECT_EQ(numbers(a), (std::vector<int>{1, 2, 3, 4, 7, 8, 17, 18, 29, 33, 47, 48, 49}));
  EXPECT_EQ(a.indexed, 0);

  const CvList b = cvlist(f, f.models[1]);
  std::vector<int> expected{1, 2, 3, 4, 5, 6, 7, 8, 17, 18, 29, 33, 47, 48};
  for (int cv = 67; cv <= 94; ++cv) expected.push_back(cv);
  EXPECT_EQ(numbers(b), expected);
  EXPECT_EQ(b.indexed, 2);

  EXPECT_EQ(a.cvs.at(3), "Acceleration rate");
  EXPECT_EQ(a.cvs.at(4), "Decel");
  EXPECT_EQ(a.cvs.at(18), "Long Address");
  EXPECT_EQ(a.cvs.at(29), "Configuration Data #1");
  EXPECT_EQ(a.cvs.at(33), "Output Location FL(f)");
  EXPECT_EQ(b.cvs.at(94), "Speed Table 28");
}

TEST(DecCvList, ASharedCvHasItsStandardNameElseTheTextsJoined) {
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
  };
  for (const auto& c : cases) {
    Family f{"F", "M", {"A"}, "", {}};
    for (const std::string& t : c.texts) f.variables.push_back(var({{c.cv, t}}));
    const CvList list = cvlist(f, "A");
    ASSERT_EQ(list.cvs.size(), 1u);
    EXPECT_EQ(list.cvs.at(c.cv), c.description) << c.description;
  }
}

TEST(DecCvList, OnlyCvsOneTo1023AreListedAndIndexedOnesCountedOnce) {
  Family f{"F", "M", {"A"}, "", {}};
  f.variables.push_back(var({{0, "Zero"}, {1, "One"}, {1023, "Last"}, {1024, "Beyond"}}));
  f.variables.push_back({{}, {"16.0.257", "16.0.258"}, {}});
  f.variables.push_back({{}, {"16.0.257"}, {}});
  f.variables.push_back({{}, {"16.0.300"}, {{{"B"}, {}}}});
  const CvList list = cvlist(f, "A");
  EXPECT_EQ(numbers(list), (std::vector<int>{1, 1023}));
  EXPECT_EQ(list.outside, (std::vector<int>{0, 1024}));
  EXPECT_EQ(list.indexed, 2);
}

}  // namespace
}  // namespace decimport::test
