#include <gtest/gtest.h>

#include <vector>

#include "driver/cvmemo.h"

namespace {

using Kind = station::CvCall::Kind;

// A backend's side of a direct-mode call: what it was asked, answered from a script.
struct Backend {
  station::CvMemo memo;
  std::mutex m;
  int page = 1;
  bool up = true;
  std::vector<station::CvCall> asked;
  std::optional<long> answer;

  uint16_t call(station::CvCall c) {
    return station::directcall(c, {.memo = memo,
                                   .m = m,
                                   .page = page,
                                   .ready = [&] { return up; },
                                   .ask = [&](const station::CvCall& a) {
                                     asked.push_back(a);
                                     return answer;
                                   }});
  }
};

bool same(const station::CvCall& a, const station::CvCall& b) {
  return a.kind == b.kind && a.cv == b.cv && a.value == b.value;
}

// A scan's value answers the verifies of a register read without asking the station
// again; a probe asks live with that value as its guess of CV 1, and answers by the
// page the console wrote.
TEST(DirectCall, VerifiesFromTheValueJustReadProbesLive) {
  Backend b;
  b.answer = 55;
  EXPECT_EQ(b.call({Kind::scan, 1, 0}), 55);
  EXPECT_EQ(b.call({Kind::verify, 1, 54}), 0);
  EXPECT_EQ(b.call({Kind::verify, 1, 55}), 1);
  ASSERT_EQ(b.asked.size(), 1u);

  EXPECT_EQ(b.call({Kind::setpage, 0, 3}), 0);
  EXPECT_EQ(b.page, 3);
  EXPECT_EQ(b.call({Kind::probe, 1, 3}), 1);
  EXPECT_EQ(b.call({Kind::probe, 1, 2}), 0);
  ASSERT_EQ(b.asked.size(), 3u);
  EXPECT_TRUE(same(b.asked[1], {Kind::verify, 1, 55}));
}

// A station that cannot be asked fails the call before the memo answers; one that
// does not answer fails it and leaves nothing kept; a write forgets what was kept.
TEST(DirectCall, FailuresKeepNothing) {
  Backend b;
  b.answer = 7;
  EXPECT_EQ(b.call({Kind::scan, 8, 0}), 7);
  b.up = false;
  EXPECT_EQ(b.call({Kind::verify, 8, 7}), 0xFFFF);
  b.up = true;
  b.answer = std::nullopt;
  EXPECT_EQ(b.call({Kind::write, 29, 6}), 0xFFFF);
  EXPECT_EQ(b.call({Kind::verify, 8, 7}), 0xFFFF);
  EXPECT_EQ(b.asked.size(), 3u);
  EXPECT_EQ(b.memo.probevalue(), 3);
}

}  // namespace
