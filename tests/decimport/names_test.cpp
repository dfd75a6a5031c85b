// Names of the decoders of one run: told apart as far as their family and versions
// allow, numbered past that, and never by the order they came in.
#include "decimport/names.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace decimport {
namespace {

// The families and their models have to outlive the decoders, which hold pointers to them.
TEST(DecNaming, WhatTheFamilyAndVersionsDoNotTellApartIsNumberedInAFixedOrder) {
  const Family sound{"Sound", "Maker", {{"X", {}, -1, -1, true, ""}, {"X", {}, -1, -1, true, ""}},
                     "dir", {}};
  const Family other{"Sound", "Other maker", {{"X", {}, -1, -1, true, "7"}}, "dir", {}};
  std::vector<Decoder> decoders{{&sound, &sound.models[0], "/lib/a.xml"},
                                {&sound, &sound.models[1], "/lib/a.xml"},
                                {&other, &other.models[0], "/lib/b.xml"}};
  const std::vector<DecoderName> names = namedecoders(decoders);
  ASSERT_EQ(names.size(), 3u);
  // The two X of one family have no versions to differ by, so the second is numbered, with " 2" in
  // the line and "_2" in the file name's tag. The third differs by its maker, so its version 7 is
  // not used.
  EXPECT_EQ(names[0].line, "X, Maker Sound");
  EXPECT_EQ(names[1].line, "X, Maker Sound 2");
  EXPECT_EQ(names[2].line, "X, Other maker Sound");
  EXPECT_EQ(names[0].base, "X__Maker_Sound");
  EXPECT_EQ(names[0].tag, "");
  EXPECT_EQ(names[1].tag, "_2");

  // Results stay at the positions of their input, while the number sticks to the same model
  // whichever comes first.
  std::reverse(decoders.begin(), decoders.end());
  const std::vector<DecoderName> reversed = namedecoders(decoders);
  EXPECT_EQ(reversed[0].line, names[2].line);
  EXPECT_EQ(reversed[2].line, names[0].line);
  EXPECT_EQ(reversed[2].tag, "");
}

TEST(DecNaming, ANumberedNameLineStillFitsTheLine) {
  const std::string longname(40, 'L');
  const Family f{"F", "M", {{longname, {}, -1, -1, true, ""}, {longname, {}, -1, -1, true, ""}},
                 "dir", {}};
  const std::vector<DecoderName> names =
      namedecoders({{&f, &f.models[0], "f.xml"}, {&f, &f.models[1], "f.xml"}});
  // The line holds 28 characters. The number is not cut off: the name gives way, 26 letters plus "
  // 2" making 28 again.
  EXPECT_EQ(names[0].line, std::string(28, 'L'));
  EXPECT_EQ(names[1].line, std::string(26, 'L') + " 2");
}

}  // namespace
}  // namespace decimport
