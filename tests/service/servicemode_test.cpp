// The service screen, the automatic read and the command keys, on the sim decoder.
#include "service/servicemode.h"

#include <algorithm>
#include <cstdio>
#include <functional>

#include "driver/dcc.h"
#include "platform/conio.h"
#include "service/dectypes.h"
#include "service/layout.h"
#include "service/primitives.h"
#include "service/servicefixture.h"
#include "state/tables.h"

namespace {

const std::string longtext =
    "Configuration, with a description that runs on well past seventy-one columns";
// Four CVs, so a full read makes four scans; the last text is longer than the table keeps.
const std::string fourcvs =
    "Four\r\n1 Primary address\r\n7 Version\r\n8 Manufacturer\r\n29 " + longtext + "\r\n";

struct Geometry {
  int count, columns;
  std::vector<int> starts;  // of places 0, 10, 20, ...
};

TEST(Layout, ColumnsOfTenWithTheirStarts) {
  // A column holds ten entries, so 11 take two columns of width 40, starting at 1 and 41; 25 take
  // three, starting at 1, 1 + 80/3 = 27 and 1 + 160/3 = 54, fractions dropped. An empty type still
  // has one column.
  const Geometry cases[] = {
      {4, 1, {1}}, {10, 1, {1}}, {11, 2, {1, 41}}, {25, 3, {1, 27, 54}}, {0, 1, {1}}};
  for (const Geometry& g : cases) {
    c.curdec = 4;
    cvcount[4] = static_cast<int16_t>(g.count);
    EXPECT_EQ(tablecolumns(), g.columns) << g.count;
    for (size_t i = 0; i < g.starts.size(); ++i) EXPECT_EQ(entrycolumn(int(i) * 10), g.starts[i]);
    // Place 13 is the fourth of the second column: 13 % 10 + 1.
    EXPECT_EQ(entryrow(13), 4);
  }
  c.curdec = -1;
  EXPECT_EQ(tablecolumns(), 1);
}

using ServiceMode = Service;

TEST_F(ServiceMode, EntryDrawsTheScreen) {
  file("A.DEC", "*reg\r\nLenz Gold\r\n1 Address\r\n");
  file("B.DEC", "Zimo MX with a long type name\r\n");
  run();
  EXPECT_EQ(row(1).substr(0, 18), " VURIDA v 1.33 CI ");  // the name operate mode shows
  EXPECT_EQ(row(1).substr(29, 12), "Service Mode");
  EXPECT_EQ(attr(1, 1), 0x4E);
  EXPECT_EQ(screen_.row(2).substr(0, 28), " Read, Write, Edit, Verify, ");
  EXPECT_EQ(screen_.row(3).substr(0, 28), " Load, Save, Open, Compare, ");
  EXPECT_EQ(screen_.row(4).substr(0, 28), " Power cycle, Update, Mode  ");
  EXPECT_EQ(row(5), " Test---DECODER TYPE---Exit");
  EXPECT_EQ(attr(2, 2), 0x74);  // R in red
  EXPECT_EQ(attr(3, 2), 0x70);
  EXPECT_EQ(attr(25, 5), 0x74);  // the x of Exit
  EXPECT_EQ(row(6), " 0 Lenz Gold");
  EXPECT_EQ(attr(2, 6), 0x74);
  EXPECT_EQ(attr(4, 6), 0x70);
  EXPECT_EQ(row(7), " 1 Zimo MX with a long type");  // cut, not wrapped
  EXPECT_EQ(row(8), "");
  EXPECT_EQ(row(15).substr(24, 3), "pag");
  EXPECT_EQ(attr(25, 15), 0x70);
  EXPECT_EQ(attr(1, 16) >> 4, 3);  // cyan
  EXPECT_EQ(attr(80, 25) >> 4, 3);
  EXPECT_EQ(attr(30, 2), 0x07);
  EXPECT_EQ(scans(), 0);
}

TEST_F(ServiceMode, AutomaticReadOfAFourCvType) {
  file("A.DEC", fourcvs);
  c.curdec = 0;
  c.autoload = 1;
  sim_.decoder().setcv(8, 145);
  // With no keys this step only holds back the closing x until the read is finished; otherwise the
  // session could end before the table is filled.
  afterread("");
  run();
  EXPECT_EQ(row(16), "   1   3 Primary address");
  EXPECT_EQ(row(17), "   7  20 Version");
  EXPECT_EQ(row(18), "   8 145 Manufacturer");
  EXPECT_EQ(row(19), "  29   6 " + longtext.substr(0, 29));  // the table holds 29
  EXPECT_EQ(row(20), "");
  EXPECT_EQ(scans(), 4);
  EXPECT_EQ(cvvals[8], 145);
  EXPECT_EQ(messages().substr(0, 1), "\n");  // the busy sign is gone
}

const std::string pgup("\0I", 2), pgdn("\0Q", 2), uparrow("\0H", 2), downarrow("\0P", 2);

// A list longer than the table's eighty places is shown a page at a time, each laid
// out as a table of its own CVs, four-digit CVs included: the read carries the table
// on as it fills each page, PgUp and PgDn turn it, and nothing is written outside it.
TEST_F(ServiceMode, AListOfMoreThanEightyCvsIsShownPageByPage) {
  std::string type = "Big\r\n";
  for (int cv = 1; cv <= 160; ++cv) type += std::to_string(cv) + " L\r\n";
  for (int cv = 1001; cv <= 1007; ++cv) type += std::to_string(cv) + " Sound slot\r\n";
  file("A.DEC", type);
  c.curdec = 0;
  c.autoload = 1;
  int midread = -1;
  std::vector<std::string> last, first;
  const auto table = [this] {
    std::vector<std::string> rows;
    for (int y = 16; y <= 25; ++y) rows.push_back(row(y));
    return rows;
  };
  when([&] { return visit.cvlpos == 85 && (midread = visit.page, true); }, "");
  afterread(pgdn);  // there is no fourth page
  when([&] { return (last = table(), true); }, pgup + pgup + pgup);
  when([&] { return (first = table(), true); }, "");
  run();
  EXPECT_EQ(midread, 1);
  EXPECT_EQ(last[0], "1001   0 Sound slot");
  EXPECT_EQ(last[6], "1007   0 Sound slot");
  EXPECT_EQ(last[7], "");
  std::string top, bottom;
  for (int cv = 1; cv <= 71; cv += 10)
    top += (cv == 1 ? "   1   3" : "  " + std::to_string(cv) + "   0") + " L";
  for (int cv = 10; cv <= 80; cv += 10) bottom += "  " + std::to_string(cv) + "   0 L";
  EXPECT_EQ(first[0], top);
  EXPECT_EQ(first[9], bottom.substr(0, 78));
  EXPECT_EQ(screen_.at(80, 25).ch, ' ');  // the last cell stays clear: no scroll
  EXPECT_EQ(visit.page, 0);
  EXPECT_EQ(row(15).substr(24, 3), "pag");
  EXPECT_EQ(attr(80, 25) >> 4, 3);
}

// Up to eighty CVs are one page, and the page keys change nothing.
TEST_F(ServiceMode, EightyCvsAreOnePageAsEver) {
  std::string type = "Eighty\r\n";
  for (int cv = 1; cv <= 80; ++cv) type += std::to_string(cv) + " L\r\n";
  file("A.DEC", type);
  c.curdec = 0;
  c.autoload = 1;
  std::vector<std::string> before;
  afterread("");
  when(
      [&] {
        for (int y = 16; y <= 25; ++y) before.push_back(row(y));
        return true;
      },
      pgdn + pgup);
  run();
  for (int y = 16; y <= 25; ++y) EXPECT_EQ(row(y), before[size_t(y - 16)]);
  EXPECT_EQ(row(16).substr(0, 20), "   1   3 L  11   0 L");
}

// Where names read the same as far as the list shows them, their ends tell them apart.
TEST_F(ServiceMode, TheTypeListShowsWhatTellsLongNamesApart) {
  file("A.DEC", "*dir\r\nZTC 471 Small Generic Lo 1/3\r\n1 A\r\n");
  file("B.DEC", "*dir\r\nZTC 471 Small Generic Lo 2/3\r\n2 A\r\n");
  file("C.DEC", "*dir\r\nZTC 471 Small Generic Lo 3/3\r\n3 A\r\n");
  file("D.DEC", "TSU-2200 Steam Sound Hi v1-3\r\n");
  file("E.DEC", "TSU-2200 Steam Sound Hi v4+\r\n");
  file("F.DEC", "Zimo MX with a long type name\r\n");
  file("G.DEC", "DCX74D DCX Series long 1 1/2\r\n");
  file("H.DEC", "DCX74D DCX Series long 1 2/2\r\n");
  file("I.DEC", "DCX74D DCX Series long 2 1/2\r\n");
  file("J.DEC", "DCX74D DCX Series long 2 2/2\r\n");
  run();
  EXPECT_EQ(row(6), " 0 ZTC 471 Small Generi 1/3");
  EXPECT_EQ(row(7), " 1 ZTC 471 Small Generi 2/3");
  EXPECT_EQ(row(8), " 2 ZTC 471 Small Generi 3/3");
  EXPECT_EQ(row(9), " 3 TSU-2200 Steam Soun v1-3");
  EXPECT_EQ(row(10), " 4 TSU-2200 Steam Sound v4+");
  EXPECT_EQ(row(11), " 5 Zimo MX with a long type");  // no other reads the same
  // What parts them at the list's edge stays, where a name parts from another there too.
  EXPECT_EQ(row(12), " 6 DCX74D DCX Series l1 1/2");
  EXPECT_EQ(row(13), " 7 DCX74D DCX Series l1 2/2");
  EXPECT_EQ(row(14), " 8 DCX74D DCX Series l2 1/2");
  EXPECT_EQ(row(15), " 9 DCX74D DCX Serie2 2/2pag");  // up to the mode box
}

// Past ten types the list turns with Up and Down, the digits selecting beside what is
// shown; the selected type's page is shown again on the next entry.
TEST_F(ServiceMode, MoreThanTenTypesArePagedInTheTypeList) {
  for (char n = 'A'; n <= 'L'; ++n)
    file(std::string(1, n) + ".DEC",
         std::string("Type ") + n + "\r\n" + std::to_string(n) + " CV\r\n");
  std::vector<std::string> turned;
  now(downarrow);
  when(
      [&] {
        for (int y = 6; y <= 15; ++y) turned.push_back(row(y));
        return true;
      },
      "2"
      "1");
  afterread("");
  run();
  EXPECT_EQ(turned[0].substr(0, 10), " 0 Type K ");
  EXPECT_EQ(turned[1], " 1 Type L");
  EXPECT_EQ(turned[2], "");
  EXPECT_EQ(turned[9].substr(24, 3), "pag");  // the mode box stays
  EXPECT_NE(messages().find("No such decoder\nSelected decoder Type L\n"), std::string::npos)
      << messages();
  EXPECT_EQ(c.curdec, 12);
  EXPECT_EQ(screen_.at(28, 6).ch, 0x18);  // types above
  EXPECT_EQ(screen_.at(28, 14).ch, ' ');
  EXPECT_EQ(row(16), "  76   0 CV");
  // On the next entry the list shows the selected type's page; Up goes back.
  now(uparrow);
  run();
  EXPECT_EQ(row(6), " 0 Type A");
  EXPECT_EQ(row(15).substr(0, 10), " 9 Type J ");
  EXPECT_EQ(screen_.at(28, 6).ch, ' ');
  EXPECT_EQ(screen_.at(28, 14).ch, 0x19);  // types below
}

TEST_F(ServiceMode, NothingIsReadWithoutAutoloadUntilUpdate) {
  file("A.DEC", fourcvs);
  c.curdec = 0;
  c.autoload = 0;
  now("r1\r");
  run();
  EXPECT_EQ(scans(), 1);  // the Read command's only
  EXPECT_EQ(row(16), "");
  // The second run continues with the steps queued below; clearing the record first leaves just
  // the update's scans, one for each of the four CVs.
  driver_.clear();
  now("u");
  afterread("");
  run();
  EXPECT_EQ(scans(), 4);
}

TEST_F(ServiceMode, AReadThatFindsNothingTriesThreeTimes) {
  file("A.DEC", fourcvs);
  c.curdec = 0;
  c.autoload = 1;
  sim_.setdecoder(false);
  afterread("");
  run();
  // Four CVs with three tries each; a value that stays unread is shown and stored as -1.
  EXPECT_EQ(scans(), 12);
  EXPECT_EQ(row(16), "   1  -1 Primary address");
  EXPECT_EQ(cvvals[1], -1);
}

TEST_F(ServiceMode, EscapeStopsTheReadAndKeepsWhatWasRead) {
  file("A.DEC", fourcvs);
  c.curdec = 0;
  c.autoload = 1;
  // Two CVs are finished at this point, 1 and 7, so rows 16 and 17 are filled and CV 8 must not
  // appear in row 18.
  when([] { return visit.cvlpos == 2; }, "\x1b");
  run();
  EXPECT_EQ(row(17), "   7  20 Version");
  EXPECT_EQ(row(18), "");
  EXPECT_EQ(visit.cvpos, READIDLE);
  EXPECT_NE(messages().find("Break!\n\n"), std::string::npos);
}

TEST_F(ServiceMode, SelectingATypeReadsItAndTakesItsMode) {
  file("A.DEC", "*reg\r\nRegister type\r\n1 Address\r\n");
  file("B.DEC", "Paged type\r\n3 Acceleration\r\n");
  now("5");
  now("0");
  afterread("");
  run();
  EXPECT_EQ(c.curdec, 0);
  EXPECT_EQ(c.oldwritemode, MODE_REG);
  EXPECT_EQ(row(15).substr(24, 3), "reg");
  EXPECT_NE(messages().find("No such decoder\n"), std::string::npos);
  EXPECT_NE(messages().find("Selected decoder Register type\n"), std::string::npos);
  EXPECT_EQ(row(16), "   1   3 Address");
  EXPECT_TRUE(called("AH=37 AL=03 BX=0000 -> AX=0001"));
}

TEST_F(ServiceMode, ATypeWhoseFileHasGoneKeepsWhatWasLoaded) {
  file("A.DEC", "Gone soon\r\n1 Address\r\n");
  // The condition itself removes the file, inside the session, when the type's name is already
  // known and just before 0 is typed. Once true it is not asked again; if the removal failed, the
  // session would end in idle()'s exception.
  when([this] { return std::remove("A.DEC") == 0; }, "0");
  afterread("");
  run();
  EXPECT_NE(messages().find("Selected decoder Gone soon\nError - can't open file\n"),
            std::string::npos);
  EXPECT_EQ(row(16).substr(0, 8), "   1   3");
}

TEST_F(ServiceMode, CurdecOutsideTheTablesSelectsNothing) {
  file("A.DEC", fourcvs);
  c.curdec = NSLOTS;
  c.autoload = 1;
  run();
  EXPECT_EQ(c.curdec, -1);
  EXPECT_EQ(scans(), 0);
}

struct Reply {
  int mode;
  const char* keys;
  const char* shown;  // the message window's text after the keys
  bool sent;          // whether a write reached the driver
};

TEST_F(ServiceMode, WriteAndItsPrompts) {
  // Number and value may come in one answer, as in 29 3, and then the value prompt is left out. A
  // number over the register limit is refused before a value is asked for. Neither that nor a bad
  // command reaches the driver.
  const Reply cases[] = {
      {MODE_REG, "w9\r", "Enter CV number: 9\nInvalid number, in reg mode is max 8\n", false},
      {MODE_REG, "w8\r5\r", "Enter CV number: 8\nEnter CV value: 5\nChanged\n", true},
      {MODE_PAG, "w29 3\r", "Enter CV number: 29 3\nChanged\n", true},
      {MODE_PAG, "w\r", "Enter CV number:\nBad command\n", false},
      {MODE_PAG, "w5\rnone\r", "Enter CV number: 5\nEnter CV value: none\nBad command\n", false},
      {MODE_ROC, "w9\r1\r", "Enter CV number: 9\nEnter CV value: 1\nChanged\n", true},
  };
  for (const Reply& rp : cases) {
    SCOPED_TRACE(rp.keys);
    c.oldwritemode = static_cast<int16_t>(rp.mode);
    driver_.clear();
    now(rp.keys);
    run();
    EXPECT_EQ(messages().substr(0, std::string(rp.shown).size()), rp.shown);
    const int writes = std::count_if(driver_.calls.begin(), driver_.calls.end(), [](auto& call) {
      return call.in.ah() == 0x32 || call.in.ah() == 0x39;
    });
    EXPECT_EQ(writes, rp.sent ? 1 : 0);
  }
  // Left by the w29 3 case, which shows that the write arrived in the decoder.
  EXPECT_EQ(sim_.decoder().cv(29), 3);
}

// Without a decoder nothing acknowledges (not equal); an unpowered track is an error.
TEST_F(ServiceMode, VerifyAnswersEqualNotEqualOrError) {
  now("v1 3\r");
  now("v1\r4\r");
  // The condition changes the track right before its keys are typed, which puts the change between
  // two commands of one session. The changes add up: the last step runs without decoder and
  // without power.
  when(
      [this] {
        sim_.setdecoder(false);
        return true;
      },
      "v1 3\r");
  when(
      [] {
        dccmode(0);
        return true;
      },
      "v1 3\r");
  run();
  EXPECT_NE(messages().find("Enter CV number: 1 3\nEqual\n"
                            "Enter CV number: 1\nEnter CV value: 4\nNot equal\n"
                            "Enter CV number: 1 3\nNot equal\n"
                            "Enter CV number: 1 3\nError\n"),
            std::string::npos);
}

// No decoder, or a programming track that fails every call: nothing is acknowledged,
// so a register-mode read finds no value and saving to the loco writes nothing.
TEST_F(ServiceMode, RegisterModeReadsNothingWithoutADecoder) {
  struct Track {
    const char* what;
    int mode;
    bool powered;
  };
  const Track tracks[] = {{"no decoder", MODE_REG, true},
                          {"no decoder", MODE_ROC, true},
                          {"unpowered", MODE_REG, false}};
  file("A.DEC", "Two\r\n1 Address\r\n3 Acceleration\r\n");
  sim_.setdecoder(false);
  for (const Track& t : tracks) {
    SCOPED_TRACE(std::string(t.what) + " " + wm[t.mode]);
    dccmode(t.powered ? 2 : 0);
    c.oldwritemode = static_cast<int16_t>(t.mode);
    c.curdec = 0;
    c.autoload = 0;
    // r1 tries a single read first; selecting type 0 then starts the table read, and sl is held
    // back until that read is over, so that it meets a finished table.
    now("r1\r");
    now("0");
    afterread("sl");
    run();
    EXPECT_NE(messages().find("Enter CV number: 1\nError\n"), std::string::npos);
    EXPECT_EQ(cvvals[1], -1);
    EXPECT_EQ(row(16), "   1  -1 Address");
    // Both CVs stand at -1 after the failed read, so both are skipped, and the decoder keeps its
    // address 3.
    EXPECT_NE(messages().find("2 CVs not written"), std::string::npos);
    EXPECT_EQ(sim_.decoder().cv(1), 3);
  }
}

TEST_F(ServiceMode, ReadPrintsTheValueOrError) {
  sim_.decoder().setcv(3, 42);
  now("r3\r");
  when(
      [this] {
        sim_.setdecoder(false);
        return true;
      },
      "r3\r");
  now("R");
  run();
  EXPECT_NE(messages().find("Enter CV number: 3\n=42\nEnter CV number: 3\nError\n"),
            std::string::npos);
}

TEST_F(ServiceMode, ModeStepsThroughAllSixAndWraps) {
  // ROC is the last mode, so one step wraps to the first; six more steps come back to the same
  // one.
  c.oldwritemode = MODE_ROC;
  now("m");
  run();
  EXPECT_EQ(c.oldwritemode, MODE_DIR);
  EXPECT_EQ(row(15).substr(24, 3), "dir");
  now("mmmmmm");
  run();
  EXPECT_EQ(c.oldwritemode, MODE_DIR);
  // From the setup file, out of range: shown as "pag", stepped from the stored value.
  const std::pair<int16_t, int> stored[] = {
      {6, MODE_REG}, {-1, MODE_DIR}, {9, MODE_RPG}, {-3, -2}, {32767, -2}};
  for (auto [from, to] : stored) {
    c.oldwritemode = from;
    now("m");
    run();
    EXPECT_EQ(c.oldwritemode, to) << from;
  }
  EXPECT_EQ(row(15).substr(24, 3), "pag");
}

TEST_F(ServiceMode, PowerCycleSwitchesTheTrackOffForThreeSeconds) {
  now("p");
  run();
  // Nothing else may be sent: mode 0 takes the power off and mode 2 brings programming mode back.
  ASSERT_EQ(driver_.calls.size(), 2u);
  EXPECT_EQ(calls()[0], "AH=00 AL=00 -> AX=0000");
  EXPECT_EQ(calls()[1], "AH=00 AL=02 -> AX=0000");
  EXPECT_EQ(driver_.calls[1].at - driver_.calls[0].at, 3000);
}

// The acknowledgement test, ended by key once ms have passed; what it had shown then.
class AckTest : public Service {
 protected:
  std::string runfor(int64_t ms, const std::string& key) {
    const int64_t start = msecs();
    std::string shown;
    now("t");
    // The condition runs at idle, before the key is typed, so shown ends as the window's last text
    // while the test was still going. It refers to locals of this call, which works because run()
    // returns only when the step is used up.
    when(
        [&] {
          shown = messages();
          return msecs() - start >= ms;
        },
        key);
    run();
    return shown;
  }
};

TEST_F(AckTest, CountsAcknowledgementsUntilAKey) {
  // One verify a second: 3250 ms leave room for three. The five lines of text and nine empty ones
  // make up the window's 14 rows.
  EXPECT_EQ(runfor(3250, "m"),
            "Entering ACK test mode\nPress any key to break\n"
            "ACK received 1\nACK received 2\nACK received 3\n" +
                std::string(9, '\n'));
  EXPECT_EQ(c.oldwritemode, MODE_PAG);  // the key that ended the test is not a command
  EXPECT_EQ(calls()[0], "AH=32 AL=01 BL=05 -> AX=0000");
  EXPECT_EQ(calls().size(), 4u);  // the write and three acknowledged verifies
  EXPECT_EQ(messages(), std::string(14, '\n'));
}

// No decoder on the track, and a station whose verifies fail (FFFFh).
TEST_F(AckTest, PrintsNothingWithoutAcknowledgement) {
  const std::function<void()> tracks[] = {[this] { sim_.setdecoder(false); },
                                          [this] {
                                            driver_.answer = [](Regs& r) {
                                              r.ax = 0xFFFF;
                                              return true;
                                            };
                                          }};
  // The changes add up here too: the second round still has no decoder, and its station answers
  // FFFFh to the write as well. In 2250 ms there are one write and two verifies, hence three
  // calls.
  for (const auto& track : tracks) {
    track();
    driver_.clear();
    EXPECT_EQ(runfor(2250, " "),
              "Entering ACK test mode\nPress any key to break\n" + std::string(12, '\n'));
    EXPECT_EQ(calls().size(), 3u);
  }
}

}  // namespace
