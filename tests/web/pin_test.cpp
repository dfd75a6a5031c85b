// The browsers' pin and the page's Origin rule.
#include "web/pin.h"

#include <gtest/gtest.h>

#include "web/origin.h"

namespace {

// A pin is 4 to 12 digits and nothing else. Lengths 4 and 12 pass, 3 and 13 fail, and a sign, a
// dot or a leading blank fails although a number parser might take it.
TEST(WebPin, ValidPins) {
  for (const char* good : {"0000", "1234", "123456789012"})
    EXPECT_TRUE(web::validpin(good)) << good;
  for (const char* bad : {"", "123", "1234567890123", "12a4", " 1234", "12.4", "-123"})
    EXPECT_FALSE(web::validpin(bad)) << bad;
}

TEST(WebPin, SameTextComparesWholeTexts) {
  EXPECT_TRUE(web::sametext("1234", "1234"));
  EXPECT_TRUE(web::sametext("", ""));
  for (const char* other : {"1235", "123", "12345", "", "0234"})
    EXPECT_FALSE(web::sametext("1234", other)) << other;
  // The explicit length keeps the zero byte inside the text; a comparison that stopped there would
  // find "12" on both sides. The literal is split because \04 would be read as one character.
  EXPECT_FALSE(web::sametext(std::string("12\0"
                                         "4",
                                         4),
                             "12"));
}

TEST(WebPin, AWrongTryHoldsEveryTryForASecond) {
  web::Pin pin("2468");
  EXPECT_TRUE(pin.needed());
  EXPECT_EQ(pin.check("2468", 0), web::Pin::right);
  EXPECT_EQ(pin.check("1111", 100), web::Pin::wrong);
  // The wrong try at 100 holds until 1100. Tries during the hold do not lengthen it, or the one at
  // 1100 would still have to wait.
  EXPECT_EQ(pin.check("2468", 600), web::Pin::wait);  // even the right one
  EXPECT_EQ(pin.check("2222", 1099), web::Pin::wait);
  EXPECT_EQ(pin.check("2468", 1100), web::Pin::right);
  // Without a pin set, none is needed and an empty one passes.
  EXPECT_FALSE(web::Pin().needed());
  EXPECT_EQ(web::Pin().check("", 0), web::Pin::right);
}

TEST(PageOrigin, OnlyThisServersOwnPage) {
  struct Case {
    const char *origin, *host;
    bool allowed;
  };
  const Case cases[] = {
      {"http://192.168.1.5:8080", "192.168.1.5:8080", true},
      {"http://[fe80::1]:8080", "[fe80::1]:8080", true},
      {"http://localhost:8080", "localhost:8080", true},
      {"http://LocalHost:8080", "localhost:8080", true},
      {"http://railpc:8080", "railpc:8080", true},
      {"http://railpc.local:8080", "railpc.local:8080", true},
      {"http://railpc.club.lan", "railpc.club.lan", true},
      {"http://192.168.1.5:8081", "192.168.1.5:8080", false},    // another port's page
      {"http://evil.example", "192.168.1.5:8080", false},        // another site
      {"http://evil.example:8080", "evil.example:8080", false},  // a name pointed here
      {"http://railpcx:8080", "railpcx:8080", false},
      {"http://xrailpc:8080", "xrailpc:8080", false},
      {"https://192.168.1.5:8080", "192.168.1.5:8080", false},
      {"null", "192.168.1.5:8080", false},
      {"", "192.168.1.5:8080", false},
      {"http://", "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(web::sameorigin(c.origin, c.host, "railpc"), c.allowed) << c.origin << " " << c.host;
}

}  // namespace
