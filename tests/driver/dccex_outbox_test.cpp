#include <gtest/gtest.h>

#include "driver/cvmemo.h"
#include "driver/dccex/outbox.h"
#include "driver/linkwatch.h"

namespace {

using namespace std::chrono_literals;
using dccex::Outbox;
using Lines = std::vector<std::string>;

Lines drain(Outbox& o, Outbox::Clock::time_point now) {
  Lines out;
  while (auto line = o.next(now)) out.push_back(*line);
  return out;
}

// No more unanswered bytes than the station's buffer holds; a question closes every
// burst and follows every line that the station may refuse.
TEST(Outbox, WritesWhatTheStationHasRoomFor) {
  Outbox o({.window = 32});
  const auto now = Outbox::Clock::now();
  for (int i = 0; i < 6; ++i) o.push("<a 100 0 1 1>");  // 13 bytes each
  EXPECT_EQ(drain(o, now), (Lines{"<a 100 0 1 1>", "<a 100 0 1 1>", "<#>"}));
  o.answered('#');
  EXPECT_EQ(drain(o, now), (Lines{"<a 100 0 1 1>", "<a 100 0 1 1>", "<#>"}));
  o.answered('j');  // not the question asked: nothing is known read
  EXPECT_TRUE(drain(o, now).empty());
  o.answered('#');
  o.push("<t 3 45 1>", true);
  EXPECT_EQ(drain(o, now), (Lines{"<a 100 0 1 1>", "<a 100 0 1 1>", "<#>"}));
  o.answered('#');
  EXPECT_EQ(drain(o, now), (Lines{"<t 3 45 1>", "<#>"}));
  o.answered('#');
  EXPECT_TRUE(o.idle());
}

// The stop of everything goes first and leaves no queued speed that would start a
// train again; a locomotive has one speed queued at most, its newest; all tracks off
// after a stop of everything overtakes the backlog behind it, but not otherwise.
TEST(Outbox, TheEmergencyStopGoesFirstAndLeavesNothingThatMoves) {
  struct Case {
    const char* what;
    Lines pushed;  // "!" before a line marks it urgent
    Lines written;
  } cases[] = {
      {"speeds before the stop dropped",
       {"<t 3 45 1>", "<F 3 0 1>", "<t 4 0 1>", "!<!>", "<t 3 -1 1>"},
       {"<!>", "<F 3 0 1>", "<t 4 0 1>", "<t 3 -1 1>", "<#>"}},
      {"a newer speed takes the older one's place",
       {"<t 3 45 1>", "<t 4 20 0>", "<t 3 60 1>", "<t 3 70 0>"},
       {"<t 3 70 0>", "<t 4 20 0>", "<#>"}},
      {"never across a release",
       {"<t 3 45 1>", "<- 3>", "<t 3 0 1>", "<t 3 20 1>"},
       {"<t 3 45 1>", "<- 3>", "<t 3 20 1>", "<#>"}},
      {"a stop replaces a queued speed",
       {"<t 3 45 1>", "<a 5 0 1>", "<t 3 0 1>"},
       {"<t 3 0 1>", "<a 5 0 1>", "<#>"}},
      {"a speed after the stop is the operator's",
       {"<t 3 45 1>", "!<!>", "<t 3 10 1>"},
       {"<!>", "<t 3 10 1>", "<#>"}},
      {"the track off overtakes the stops",
       {"<t 3 45 1>", "!<!>", "<t 3 -1 1>", "<t 4 -1 1>", "<1 MAIN>", "<0>"},
       {"<!>", "<0>", "<t 3 -1 1>", "<t 4 -1 1>", "<#>"}},
      {"the track off keeps its place otherwise",
       {"<t 3 0 1>", "<- 3>", "<0>"},
       {"<t 3 0 1>", "<- 3>", "<0>", "<#>"}},
  };
  for (const Case& c : cases) {
    Outbox o({.window = 1024});
    const auto now = Outbox::Clock::now();
    for (const std::string& line : c.pushed)
      if (line.starts_with("!"))
        o.push(line.substr(1), false, true);
      else
        o.push(line);
    EXPECT_EQ(drain(o, now), c.written) << c.what;
  }
}

// A station that leaves its question unanswered past the stall time gets nothing that
// moves a train, but stops still go; the held speed follows the answer.
TEST(Outbox, HoldsWhatMovesATrainWhileTheStationStalls) {
  Outbox o({.window = 256, .stall = 500ms});
  const auto now = Outbox::Clock::now();
  o.push("<t 3 45 1>");
  EXPECT_EQ(drain(o, now), (Lines{"<t 3 45 1>", "<#>"}));
  o.push("<t 3 50 1>");
  EXPECT_EQ(drain(o, now + 100ms), (Lines{"<t 3 50 1>", "<#>"}));  // a late answer is none
  o.push("<t 3 60 1>");
  o.push("<t 4 0 1>");
  o.push("<F 3 1 1>");
  EXPECT_EQ(drain(o, now + 600ms), (Lines{"<t 4 0 1>", "<F 3 1 1>", "<#>"}));
  o.answered('#');
  o.answered('#');
  o.answered('#');
  EXPECT_EQ(drain(o, now + 610ms), (Lines{"<t 3 60 1>", "<#>"}));
}

// An "<X>" is charged to the one line it may answer, once; to none where it cannot
// be told which.
TEST(Outbox, ChargesARefusalOnlyToTheLineItAnswers) {
  Outbox o;
  const auto now = Outbox::Clock::now();
  o.push("<a 5 0 1 1>");
  o.push("<t 51 45 1>", true);
  o.push("<a 6 0 1 1>");
  EXPECT_EQ(drain(o, now), (Lines{"<a 5 0 1 1>", "<t 51 45 1>", "<#>", "<a 6 0 1 1>", "<#>"}));
  EXPECT_EQ(o.refused(), "<t 51 45 1>");
  EXPECT_EQ(o.refused(), std::nullopt);  // a second "<X>" is another's
  o.answered('#');
  EXPECT_EQ(o.refused(), std::nullopt);  // "<a 6 ...>" cannot be refused
}

// 4.0.x over the network: one command per read, so the writes keep a gap; a question
// that no answer comes for is given up.
TEST(Outbox, KeepsTheGapAndGivesUpAQuestion) {
  Outbox o({.window = 256, .gap = 25ms, .patience = 500ms});
  const auto now = Outbox::Clock::now();
  o.push("<a 5 0 1 1>");
  o.push("<a 6 0 1 1>");
  EXPECT_EQ(drain(o, now), Lines{"<a 5 0 1 1>"});
  EXPECT_EQ(o.due(), now + 25ms);
  // Written late: the gap counts from the write.
  o.wrote(now + 10ms);
  EXPECT_EQ(o.due(), now + 35ms);
  EXPECT_TRUE(drain(o, now + 34ms).empty());
  EXPECT_EQ(drain(o, now + 35ms), Lines{"<a 6 0 1 1>"});
  EXPECT_EQ(drain(o, now + 60ms), Lines{"<#>"});
  EXPECT_TRUE(o.asking());
  EXPECT_EQ(o.due(), now + 560ms);
  EXPECT_TRUE(drain(o, now + 559ms).empty());
  o.push("<a 7 0 1 1>");
  EXPECT_EQ(drain(o, now + 560ms), Lines{"<a 7 0 1 1>"});
  EXPECT_FALSE(o.asking());
}

TEST(LinkWatch, AsksOnTimeAndCallsSilenceLost) {
  station::LinkWatch w({.poll = 1000ms, .silence = 1500ms, .reconnect = 1000ms});
  const auto t0 = station::LinkWatch::Clock::now();
  w.opened(t0);
  EXPECT_TRUE(w.polldue(t0));
  EXPECT_FALSE(w.polldue(t0 + 999ms));
  EXPECT_TRUE(w.polldue(t0 + 1000ms));
  EXPECT_EQ(w.next(), t0 + 1500ms);
  w.heard(t0 + 1200ms);
  EXPECT_FALSE(w.silent(t0 + 2699ms));
  EXPECT_TRUE(w.silent(t0 + 2700ms));
  w.dropped(t0 + 3000ms);
  EXPECT_EQ(w.retry(), t0 + 4000ms);
  station::LinkWatch never({.poll = 250ms});
  never.opened(t0);
  EXPECT_FALSE(never.silent(t0 + 1h));
}

TEST(CvMemo, AnswersVerifiesOfTheCVJustRead) {
  using Kind = station::CvCall::Kind;
  station::CvMemo m(2000ms);
  const auto t0 = station::CvMemo::Clock::now();
  EXPECT_EQ(m.probevalue(), 3);
  m.answered({Kind::scan, 1, 0}, 55, t0);
  EXPECT_EQ(m.verify({Kind::verify, 1, 7}, t0 + 1500ms), 55);
  EXPECT_EQ(m.verify({Kind::verify, 1, 7}, t0 + 3000ms), 55);  // each use keeps it longer
  EXPECT_EQ(m.verify({Kind::verify, 2, 7}, t0 + 3000ms), std::nullopt);
  EXPECT_EQ(m.probevalue(), 55);
  m.answered({Kind::write, 8, 8}, 8, t0);  // a write may change any CV
  EXPECT_EQ(m.verify({Kind::verify, 1, 7}, t0), std::nullopt);
}

}  // namespace
