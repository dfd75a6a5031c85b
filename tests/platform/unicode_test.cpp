/*
 * Checks how foldascii folds UTF-8 to ASCII, dropping what it cannot fold.
 */
#include "platform/unicode.h"

#include <gtest/gtest.h>

namespace {

TEST(Unicode, FoldedToAsciiAsTheConsoleAndPlainPeersShowIt) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"J\u00f6rg\u2019s Pixel", "Jorg's Pixel"},
      {"K\u00f6f II", "Kof II"},
      {"Stra\u00dfe \u0141\u00f3d\u017a", "Strasse Lodz"},
      {"\u00c6r\u00f8", "AEro"},
      {"\u6771\u4eac 7", " 7"},
      {"\xff" "ok", "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::foldascii(c.in, 64), c.out) << c.in;
  // The limit counts folded letters: the sharp s becomes two, and only its first fits in five.
  EXPECT_EQ(platform::foldascii("Stra\u00dfe", 5), "Stras");
}

}  // namespace
