// Phones with the operator's JMRI roster: its names in the roster list, acquiring by
// name, each locomotive's labels, and its momentary functions acting while held.
#include <filesystem>

#include "phonescenario.h"
#include "roster/book.h"

namespace withrottle {
namespace {

class RosterScenario : public PhoneScenario {
 protected:
  void SetUp() override {
    PhoneScenario::SetUp();
    std::filesystem::copy(std::string(VURIDA_TEST_DATA) + "/roster", dir_ + "/roster",
                          std::filesystem::copy_options::recursive);
    std::string why;
    ASSERT_TRUE(book_.open(dir_ + "/roster/roster.xml", why)) << why;
    layer_.useroster(&book_);
  }
  roster::Book book_;
};

TEST_F(RosterScenario, TheRosterListHasTheEntriesThenTheOtherLocomotives) {
  locos[9].active = 1;
  running();
  auto p = phone("Pixel-7");
  EXPECT_TRUE(
      p->has("RL6]\\[K\u00f6f II}|{6}|{S]\\[SP 1487}|{12}|{S]\\[Switcher 7}|{7}|{S]\\["
             "V 100 2335}|{35}|{S]\\[Old 5}|{5}|{S]\\[Loco 9}|{9}|{S"));
  // What the console cannot drive, said on its screen once, in letters it can show.
  EXPECT_TRUE(shows("roster: \"Kof II\" labels functions above F4"));
}

TEST_F(RosterScenario, ByNameWithItsLabelsAndItsMomentaryFunctions) {
  running();
  auto p = phone("Pixel-7");
  p->clear();
  tell(*p, "MT+S35<;>EV 100 2335");
  EXPECT_TRUE(p->has("MTLS35<;>]\\[Licht]\\[Fernlicht]\\[Pfeife]\\[Rangiergang]\\[Kupplung]\\["));
  EXPECT_EQ(locos[35].throttle, 0);
  driver_.clear();
  tell(*p, "MTAS35<;>F12");            // Pfeife (lockable="false"): on while held
  EXPECT_EQ(throttle[0].flags[1], 1);  // F1-F4 first, the light last
  tell(*p, "MTAS35<;>F02");
  EXPECT_EQ(throttle[0].flags[1], 0);
  tell(*p, "MTAS35<;>F13");  // Rangiergang: toggles
  tell(*p, "MTAS35<;>F03");
  EXPECT_EQ(throttle[0].flags[2], 1);
  tell(*p, "MS+S7<;>ESwitcher 7");  // no labels in the roster: the console's, F2 held
  EXPECT_TRUE(p->has("MSLS7<;>]\\[Light]\\[F1]\\[F2]\\[F3]\\[F4]\\["));
  tell(*p, "MSAS7<;>F12");
  EXPECT_EQ(throttle[1].flags[1], 1);
  tell(*p, "MSAS7<;>F02");
  EXPECT_EQ(throttle[1].flags[1], 0);
  tell(*p, "MT+S1<;>ENobody");
  EXPECT_TRUE(p->has("HMNo locomotive 'Nobody' in the roster"));
}

TEST_F(RosterScenario, ANewRosterIsListedAgain) {
  running();
  auto p = phone("Pixel-7");
  p->clear();
  std::ifstream in(dir_ + "/roster/roster.xml");
  std::string text{std::istreambuf_iterator<char>(in), {}};
  text.replace(text.find("Switcher 7"), 10, "Rangierer 7");
  std::ofstream(dir_ + "/roster/roster.new") << text;
  std::filesystem::rename(dir_ + "/roster/roster.new", dir_ + "/roster/roster.xml");
  arrived();
  passes(2);
  EXPECT_TRUE(
      p->has("RL5]\\[K\u00f6f II}|{6}|{S]\\[SP 1487}|{12}|{S]\\[Rangierer 7}|{7}|{S]\\["
             "V 100 2335}|{35}|{S]\\[Old 5}|{5}|{S"))
      << ::testing::PrintToString(p->lines());
}

}  // namespace
}  // namespace withrottle
