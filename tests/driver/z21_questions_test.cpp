// The question to a Z21 station on a simulated clock, with the backend's own figures:
// the console's passes once a second (or none, behind a dialog), the station's answers
// after a network delay, datagrams lost at random each way.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <vector>

#include "driver/z21/questions.h"

namespace {

using namespace std::chrono_literals;
using Clock = z21::Questions::Clock;
using ms = std::chrono::milliseconds;

struct Network {
  double loss = 0;                         // each way
  ms delay{5};                             // there and back
  ms silentfrom = std::chrono::hours(24);  // from then on the station answers nothing
  bool console = true;                     // the console's passes, once a second
  ms phase{300};                           // of the console's passes against the first question
  unsigned seed = 1;
};

struct Outcome {
  std::optional<ms> lost;  // when the station was taken for lost
  int questions = 0, bythread = 0, answers = 0, idle = 0;
};

// Runs the question for a while: the station thread looks when the questions say, the
// console rides its passes, every answer that arrives is heard.
Outcome simulate(const Network& n, ms length) {
  z21::Questions q;
  std::mt19937 random(n.seed);
  std::uniform_real_distribution<double> chance(0, 1);
  const Clock::time_point zero{};
  std::vector<Clock::time_point> answers;
  Outcome run;
  const auto ask = [&](Clock::time_point t) {
    q.asked(t);
    ++run.questions;
    const bool through = chance(random) >= n.loss && chance(random) >= n.loss;
    if (through && t + n.delay - zero < n.silentfrom) answers.push_back(t + n.delay);
  };
  q.start(zero);
  Clock::time_point pass = zero + n.phase;
  for (Clock::time_point t = zero; t - zero < length;) {
    const auto first = std::min_element(answers.begin(), answers.end());
    const Clock::time_point answer = first == answers.end() ? Clock::time_point::max() : *first;
    const Clock::time_point console = n.console ? pass : Clock::time_point::max();
    t = std::min({q.next(), answer, console});
    if (t == answer) {
      answers.erase(first);
      q.heard();
      ++run.answers;
    } else if (t == console) {
      if (q.ridable(t)) ask(t);
      pass += 1s;
    } else if (q.lost(t)) {
      run.lost = std::chrono::duration_cast<ms>(t - zero);
      return run;
    } else if (q.due(t)) {
      ask(t);
      ++run.bythread;
    } else {
      ++run.idle;  // woken for nothing
    }
  }
  return run;
}

}  // namespace

// Idle and answered: a question every two seconds, each on a console's pass once they
// have met (the first one or two go from the station thread), so the station thread
// wakes only for the answers.
TEST(Z21Questions, IdleTheQuestionRidesTheConsolesPasses) {
  const Outcome run = simulate({}, 10min);
  EXPECT_FALSE(run.lost);
  EXPECT_NEAR(run.questions, 300, 2);
  EXPECT_LE(run.bythread, 2);
  EXPECT_EQ(run.idle, 0);
  // Behind a dialog, the station thread asks itself, as seldom.
  Network dialog;
  dialog.console = false;
  const Outcome alone = simulate(dialog, 10min);
  EXPECT_NEAR(alone.questions, 285, 3);
  EXPECT_EQ(alone.idle, 0);
}

// 10 % of the datagrams lost each way, for 10 minutes, on many networks: never lost,
// for a missed answer is asked again at once.
TEST(Z21Questions, TenPercentLossBothWaysForTenMinutesIsNoLoss) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    for (const bool console : {true, false}) {
      Network n{.loss = 0.10, .delay = ms(2 + seed % 40), .console = console, .seed = seed};
      const Outcome run = simulate(n, 10min);
      EXPECT_FALSE(run.lost) << "seed " << seed << " lost at " << run.lost->count() << " ms";
      // What the losses cost: a few questions more, not a flood.
      EXPECT_LT(run.questions, 420) << seed;
    }
  }
}

// A station that falls silent, at any moment against the question and the console's
// passes, is lost within 3 s.
TEST(Z21Questions, ASilentStationIsLostWithinThreeSeconds) {
  ms latest{0};
  for (int i = 0; i < 400; ++i) {
    Network n{.silentfrom = ms(10000 + 37 * i), .console = i % 2 == 0, .phase = ms(i * 7 % 1000)};
    const Outcome run = simulate(n, 30s);
    ASSERT_TRUE(run.lost) << i;
    latest = std::max(latest, *run.lost - n.silentfrom);
  }
  EXPECT_LE(latest, 3000ms);
  EXPECT_GE(latest, 2500ms);  // and not much sooner: every try is worth its wait
}

// One lost question is asked again after the answer's time, not a period later; an
// answer after several misses starts the count again.
TEST(Z21Questions, AMissedAnswerIsAskedAgainAtOnce) {
  z21::Questions q;
  const Clock::time_point t0{};
  q.start(t0);
  EXPECT_FALSE(q.due(t0 + 2099ms));
  EXPECT_TRUE(q.ridable(t0 + 1800ms));
  EXPECT_FALSE(q.ridable(t0 + 1799ms));
  EXPECT_TRUE(q.due(t0 + 2100ms));
  q.asked(t0 + 2100ms);
  EXPECT_FALSE(q.ridable(t0 + 2150ms));  // a question unanswered goes from the thread
  EXPECT_EQ(q.next(), t0 + 2200ms);
  for (int i = 1; i < q.timing().tries; ++i) {
    EXPECT_FALSE(q.lost(t0 + 2100ms + i * 100ms));
    q.asked(t0 + 2100ms + i * 100ms);
  }
  EXPECT_FALSE(q.due(t0 + 2900ms));  // the tries spent
  EXPECT_FALSE(q.lost(t0 + 2899ms));
  EXPECT_TRUE(q.lost(t0 + 2900ms));
  q.heard();
  EXPECT_FALSE(q.lost(t0 + 2900ms));
  EXPECT_EQ(q.next(), t0 + 2800ms + 2100ms);
}
