// The programming primitives: which driver call each mode makes, the scan hints, the
// zero check of the direct scan and the register scan.
#include "service/primitives.h"

#include "driver/dcc.h"
#include "platform/conio.h"
#include "state/tables.h"
#include "support/scenario.h"

namespace {

class Primitives : public Scenario {
 protected:
  // Answers scans with scanvalue and verifies with verifyvalue.
  void SetUp() override {
    Scenario::SetUp();
    // Register mode has no scan call of its own: it tries values with AH=37, so verifyvalue, not
    // scanvalue, decides how a register scan ends.
    driver_.answer = [this](Regs& r) {
      const int ah = r.ah();
      if (ah == 0x36 || ah == 0x38 || ah == 0x3B) {
        // A scanvalue of -1 goes into AX as FFFFh, and the scans are expected to hand it back as
        // -1.
        r.ax = static_cast<uint16_t>(scanvalue);
      } else if (ah == 0x35 || ah == 0x37 || ah == 0x3A) {
        r.ax = static_cast<uint16_t>(verifyvalue);
      } else {
        return false;
      }
      return true;
    };
  }
  // The calls without their answers.
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    // A line without an arrow stays whole, since find then gives npos.
    for (const std::string& l : calls()) out.push_back(l.substr(0, l.find(" ->")));
    return out;
  }
  int scanvalue = 0;
  int verifyvalue = 1;
};

using Lines = std::vector<std::string>;
// The two calls that come before each write, verify and scan in mode 5, ahead of the same calls as
// in mode 1.
const Lines roc = {"AH=00 AL=00", "AH=00 AL=02"};

Lines after(const Lines& first, const Lines& then) {
  Lines all = first;
  all.insert(all.end(), then.begin(), then.end());
  return all;
}

struct Dispatch {
  int mode;
  Lines write, verify, scan;  // of CV 1 with the value 5; the register scan acks 0 at once
};

TEST_F(Primitives, EachModeMakesItsCallWithItsCvNumber) {
  // The call with 0Ah comes before the values are tried from 0. Its acknowledgement is not taken
  // as the result: the driver acknowledges both calls here and the scan still returns 0.
  const Lines reg = {"AH=37 AL=0A BX=0000", "AH=37 AL=00 BX=0000"};
  const Lines pag = {"AH=38 AL=FE BX=0000"};
  // For CV 1, BX or BL is 0 in all modes but 3, which passes the CV number itself. Modes 6 and -1
  // behave as mode 2, and mode 4 differs from it only in its scan. With scanvalue at 0 the direct
  // scans make no second call.
  const Dispatch cases[] = {
      {0, {"AH=33 AL=05 BX=0000"}, {"AH=35 AL=05 BX=0000"}, {"AH=36 AL=FE BX=0000"}},
      {1, {"AH=32 AL=05 BL=00"}, {"AH=37 AL=05 BX=0000"}, reg},
      {2, {"AH=39 AL=05 BX=0000"}, {"AH=3A AL=05 BX=0000"}, pag},
      {3, {"AH=33 AL=05 BX=0001"}, {"AH=35 AL=05 BX=0001"}, {"AH=36 AL=FE BX=0001"}},
      {4, {"AH=39 AL=05 BX=0000"}, {"AH=3A AL=05 BX=0000"}, {"AH=3B AL=FE BX=0000"}},
      {5, after(roc, {"AH=32 AL=05 BL=00"}), after(roc, {"AH=37 AL=05 BX=0000"}), after(roc, reg)},
      {6, {"AH=39 AL=05 BX=0000"}, {"AH=3A AL=05 BX=0000"}, pag},
      {-1, {"AH=39 AL=05 BX=0000"}, {"AH=3A AL=05 BX=0000"}, pag},
  };
  for (const Dispatch& d : cases) {
    c.oldwritemode = static_cast<int16_t>(d.mode);
    driver_.clear();
    dccwrite(1, 5);
    EXPECT_EQ(sent(), d.write) << "write, mode " << d.mode;
    driver_.clear();
    EXPECT_EQ(dccverify(1, 5), 1);
    EXPECT_EQ(sent(), d.verify) << "verify, mode " << d.mode;
    driver_.clear();
    EXPECT_EQ(dccscan(1), 0);
    EXPECT_EQ(sent(), d.scan) << "scan, mode " << d.mode;
  }
}

TEST_F(Primitives, RegisterModeHandsOverTheLowByteAndRocWaitsASecond) {
  c.oldwritemode = MODE_REG;
  // CV 300 goes out as 299, which is 12Bh; BL takes only 2Bh.
  dccwrite(300, 7);
  EXPECT_EQ(sent(), Lines{"AH=32 AL=07 BL=2B"});
  c.oldwritemode = MODE_ROC;
  const int64_t start = msecs();
  dccwrite(1, 7);
  EXPECT_EQ(msecs() - start, 1000 + 250);
}

struct Hint {
  int (*scan)(int);
  int cv;
  int answer;
  const char* sent;
};

TEST_F(Primitives, SpeedTableScansStartNearThePreviousResultOfTheSameScan) {
  // The order of the rows matters, as each scan function starts from what its own previous row
  // returned. A CV outside 67-94 ignores the hint but still leaves its result: CV 66 returns 20,
  // so CV 67 starts at 18, or 12h. CV 95 later returns 0, so the last row starts at FEh and not
  // near the 40 of CV 94. No direct scan here answers 1, which would add a verify call to the one
  // expected.
  const Hint cases[] = {
      {dccscanDCV, 66, 20, "AH=36 AL=FE BX=0042"},  // outside 67-94
      {dccscanDCV, 67, 30, "AH=36 AL=12 BX=0043"},  // 20 - 2
      {dccscanDCV, 94, 40, "AH=36 AL=1C BX=005E"},  // 30 - 2
      {dccscanDCV, 95, 0, "AH=36 AL=FE BX=005F"},
      {dccscanPCV, 67, -1, "AH=38 AL=FE BX=0043"},  // its own last: 0
      {dccscanPCV, 67, 9, "AH=38 AL=FD BX=0043"},   // after -1: FFh - 2
      {dccscanPRCV, 80, 5, "AH=3B AL=FE BX=0050"},
      {dccscanDCV, 67, 0, "AH=36 AL=FE BX=0043"},  // 0 - 2 in 8 bits
  };
  for (const Hint& h : cases) {
    scanvalue = h.answer;
    driver_.clear();
    EXPECT_EQ(h.scan(h.cv), h.answer);
    EXPECT_EQ(sent(), Lines{h.sent});
  }
}

struct ZeroCheck {
  int scan, verify, result;
  size_t calls;
};

TEST_F(Primitives, DirectScanOfOneChecksForZero) {
  // Only a scan result of 1 is followed by a verify of 0, and only the answer 1 to that verify
  // turns the result into 0; the answers 0 and 2 leave it at 1.
  const ZeroCheck cases[] = {{1, 1, 0, 2}, {1, 0, 1, 2}, {1, 2, 1, 2}, {2, 1, 2, 1}};
  for (const ZeroCheck& z : cases) {
    scanvalue = z.scan;
    verifyvalue = z.verify;
    driver_.clear();
    EXPECT_EQ(dccscanDCV(3), z.result) << z.scan << " " << z.verify;
    // Ends the test on a wrong count, so that the index below stays within the list.
    ASSERT_EQ(sent().size(), z.calls);
    if (z.calls == 2) {
      EXPECT_EQ(sent()[1], "AH=35 AL=00 BX=0003");
    }
  }
}

TEST_F(Primitives, RegisterScanStopsOnAWaitingKeyAndLeavesIt) {
  type("k");
  EXPECT_EQ(dccscanCV(0), -1);
  // The key is noticed after the first call and before value 0 is tried, although the driver would
  // have acknowledged that value.
  EXPECT_EQ(sent(), Lines{"AH=37 AL=0A BX=0000"});
  EXPECT_EQ(keys_.pending(), 1u);
}

TEST_F(Primitives, RegisterScanTriesEveryValue) {
  for (const int failure : {0, -1}) {  // no acknowledgement; a failed programming track
    verifyvalue = failure;
    driver_.clear();
    const int64_t start = msecs();
    EXPECT_EQ(dccscanCV(2), -1) << failure;
    // One call with 0Ah and then the values 0 to 255. A failed track does not end the scan early.
    // BX is 2 because this function takes the register number as it is, while dccscan turned CV 1
    // into 0.
    EXPECT_EQ(sent().size(), 257u);
    EXPECT_EQ(sent().back(), "AH=37 AL=FF BX=0002");
    EXPECT_EQ(msecs() - start, 40 + 256 * 12);
  }
  verifyvalue = 1;
  // Acknowledges the value 200 alone and answers 0 to all other calls, so the scan has to pass 0
  // to 199 first.
  driver_.answer = [](Regs& r) {
    r.ax = r.ah() == 0x37 && r.al() == 200;
    return true;
  };
  EXPECT_EQ(dccscanCV(2), 200);
}

}  // namespace
