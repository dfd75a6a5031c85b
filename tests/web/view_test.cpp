// The layout as the page is told it: the panel's rows and the console's lines, read
// from the running console.
#include "web/view.h"

#include <algorithm>

#include "operate/locoupdate.h"
#include "operate/loop.h"
#include "platform/conio.h"
#include "state/tables.h"
#include "support/scenario.h"

namespace {

class PageView : public Scenario {
 protected:
  void SetUp() override {
    Scenario::SetUp();
    running();
  }
};

TEST_F(PageView, TheThrottlesAsThePanelHasThem) {
  type("l5 2\r");
  passes(1);
  type("l-7 2\r");
  passes(2);
  throttle[1].active = 1;
  throttle[1].speed = 15;  // 28 steps: step 12
  throttle[1].dir = 0;
  throttle[1].flags[4] = 1;
  const web::json rows = web::throttlerows();
  ASSERT_EQ(rows.size(), 9u);
  EXPECT_EQ(rows[1]["number"], 2);
  EXPECT_EQ(rows[1]["type"], "A");
  EXPECT_EQ(rows[1]["state"], "active");
  EXPECT_EQ(rows[1]["step"], 12);
  EXPECT_EQ(rows[1]["forward"], false);
  EXPECT_EQ(rows[1]["functions"], web::json::parse("[false,false,false,false,true]"));
  EXPECT_EQ(rows[1]["locos"], web::json::parse("[5,-7]"));
  EXPECT_EQ(rows[0]["state"], "unplugged");
  EXPECT_EQ(rows[8]["type"], std::string(1, char('A' + TYPE_KEYBOARD)));
  EXPECT_EQ(rows[8]["state"], "active");
  c.emergency = 1;
  EXPECT_EQ(web::throttlerows()[1]["emergency"], true);
}

// A locomotive another throttle of the station moved: the page's row, like the panel's,
// shows what the station runs, not the throttle's own speed.
TEST_F(PageView, ARowShowsWhatTheStationRunsOfItsLocomotive) {
  type("l5 2\r");
  passes(2);
  throttle[1].active = 1;
  throttle[1].speed = 15;
  followstation(5, 23, true, 0);
  EXPECT_EQ(web::throttlerows()[1]["step"], 20);
  EXPECT_EQ(web::throttlerows()[1]["forward"], true);
}

TEST_F(PageView, TrackStateAndConsoleLines) {
  EXPECT_EQ(web::trackstate(1), "Track on");
  EXPECT_EQ(web::trackstate(0), "Track off");
  EXPECT_EQ(web::trackstate(2), "Track off");
  c.emergency = 1;
  EXPECT_EQ(web::trackstate(1), "Emergency");
  c.emergency = 0;
  type("l5 2\r");
  passes(2);
  const std::vector<std::string> lines = web::consolelines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.back(), "->");
  EXPECT_EQ(lines[lines.size() - 2], "Loco 5 assigned to throttle 2");
  for (const std::string& line : lines) EXPECT_FALSE(line.empty());
}

// The console's box characters and accents arrive as UTF-8, and a text that is not
// UTF-8 still makes a message.
TEST_F(PageView, TextIsUtf8WhateverCameIn) {
  cprintf("\r\n\xC9\xCD\xBB caf\x82\r\n");
  const std::vector<std::string> lines = web::consolelines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "\u2554\u2550\u2557 caf\u00e9"), lines.end())
      << testing::PrintToString(lines);
  EXPECT_EQ(web::text({{"name", "a\xff"}}), "{\"name\":\"a\xEF\xBF\xBD\"}");
}

}  // namespace
