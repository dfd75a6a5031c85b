/*
 * Checks that asciitext folds UTF-8 to ASCII: marks are dropped, some letters become two, a tab
 * becomes a space, and what has no counterpart becomes one question mark.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

namespace {

TEST(Text, AsciiAsTheConsoleAndPlainPeersShowIt) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"J\u00f6rg\u2019s Pixel", "Jorg's Pixel"},
      {"K\u00f6f II", "Kof II"},
      {"Stra\u00dfe \u0141\u00f3d\u017a", "Strasse Lodz"},
      {"\u00c6r\u00f8", "AEro"},
      {"tab\there", "tab here"},
      {"\u6771\u4eac 7", "?? 7"},
      {"\xff", "?"},
      {"3 \u00d7 2", "3 ? 2"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::asciitext(c.in), c.out) << c.in;
}

}  // namespace
