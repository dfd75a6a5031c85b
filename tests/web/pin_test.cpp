// The browsers' pin and the page's Origin rule.
#include "web/pin.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>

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

// Each wrong try makes that address wait twice as long, up to a minute; a right try
// starts it over; another address is never held up.
TEST(WebPin, WrongTriesMakeTheirAddressWaitLongerAndLongerAndNoOneElse) {
  web::Pin pin("2468");
  EXPECT_TRUE(pin.needed());
  const char *guesser = "10.0.0.66", *operator_ = "10.0.0.5";
  struct Try {
    const char* address;
    const char* pin;
    int64_t at;
    web::Pin::Result result;
  };
  const Try tries[] = {
      {operator_, "2468", 0, web::Pin::right},
      {guesser, "1111", 100, web::Pin::wrong},    // waits 1 s
      {guesser, "2468", 600, web::Pin::wait},     // even the right one
      {operator_, "2468", 600, web::Pin::right},  // not held up by the guesser
      {guesser, "2222", 1100, web::Pin::wrong},   // waits 2 s
      {guesser, "3333", 3099, web::Pin::wait},
      {guesser, "3333", 3100, web::Pin::wrong},   // waits 4 s
      {guesser, "4444", 7100, web::Pin::wrong},   // 8 s
      {guesser, "5555", 15100, web::Pin::wrong},  // 16 s
      {guesser, "6666", 31100, web::Pin::wrong},  // 32 s
      {guesser, "7777", 63100, web::Pin::wrong},  // 60 s, no more
      {guesser, "8888", 123099, web::Pin::wait},
      {guesser, "8888", 123100, web::Pin::wrong},
      {operator_, "1111", 123100, web::Pin::wrong},  // its own count: 1 s
      {operator_, "2468", 124100, web::Pin::right},
      {operator_, "1111", 124100, web::Pin::wrong},  // started over: 1 s again
      {operator_, "2468", 125100, web::Pin::right},
  };
  for (const Try& t : tries)
    EXPECT_EQ(pin.check(t.pin, t.address, t.at), t.result)
        << t.address << " " << t.pin << " at " << t.at;
  EXPECT_EQ(pin.waiting(guesser, 123100), 60000);
  EXPECT_FALSE(web::Pin().needed());
  EXPECT_EQ(web::Pin().check("", "", 0), web::Pin::right);
}

// Guesses from ever new addresses are remembered up to a bound, and never wipe the
// count of an address that has guessed more; a quiet address starts over.
TEST(WebPin, ManyAddressesStayBoundedAndQuietOnesStartOver) {
  web::Pin pin("2468");
  int64_t now = 0;
  for (int i = 0; i < 3; ++i) pin.check("0000", "10.0.0.66", now += 100000);
  EXPECT_EQ(pin.waiting("10.0.0.66", now), 4000);
  for (size_t i = 0; i < 4 * web::Pin::MAXADDRESSES; ++i)
    EXPECT_EQ(pin.check("0000", "fd00::" + std::to_string(i), now + 1), web::Pin::wrong);
  EXPECT_EQ(pin.check("0000", "10.0.0.66", now + 4000), web::Pin::wrong);
  EXPECT_EQ(pin.waiting("10.0.0.66", now + 4000), 8000);  // its fourth wrong try
  now += 4000 + web::Pin::FORGETMS;
  EXPECT_EQ(pin.check("0000", "10.0.0.66", now), web::Pin::wrong);
  EXPECT_EQ(pin.waiting("10.0.0.66", now), web::Pin::WRONGWAITMS);
}

// Host must name this machine exactly: an address, localhost, its name, NAME.local or a
// name given with --web-host; a name that merely begins with it is some other site's.
TEST(PageOrigin, OnlyThisServersOwnPageByTheNamesOfThisMachine) {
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
      {"http://RAILPC.local:8080", "railpc.LOCAL:8080", true},
      {"http://railpc.local.:8080", "railpc.local.:8080", true},
      {"http://trains.club.lan", "trains.club.lan", true},   // given with --web-host
      {"http://railpc.club.lan", "railpc.club.lan", false},  // a name that starts alike
      {"http://railpc.attacker.test:8080", "railpc.attacker.test:8080", false},
      {"http://192.168.1.5.attacker.test", "192.168.1.5.attacker.test", false},
      {"http://localhost.attacker.test", "localhost.attacker.test", false},
      {"http://192.168.1.5:8081", "192.168.1.5:8080", false},    // another port's page
      {"http://evil.example", "192.168.1.5:8080", false},        // another site
      {"http://evil.example:8080", "evil.example:8080", false},  // a name pointed here
      {"http://railpcx:8080", "railpcx:8080", false},
      {"http://xrailpc:8080", "xrailpc:8080", false},
      {"http://local:8080", "local:8080", false},
      {"https://192.168.1.5:8080", "192.168.1.5:8080", false},
      {"null", "192.168.1.5:8080", false},
      {"", "192.168.1.5:8080", false},
      {"http://", "", false},
  };
  const std::vector<std::string> names = {"trains.club.lan", "railpc", "railpc.local"};
  for (const Case& c : cases)
    EXPECT_EQ(web::sameorigin(c.origin, c.host, names), c.allowed) << c.origin << " " << c.host;
}

TEST(PageOrigin, TheMachineIsKnownByItsNameAndItsNameUnderLocal) {
  char name[256] = {};
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  std::string me = name;
  for (char& ch : me) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  const auto names = web::machinenames({"trains"});
  EXPECT_EQ(names.front(), "trains");
  EXPECT_TRUE(web::ourhost(me + ":80", names));
  EXPECT_TRUE(web::ourhost(me.substr(0, me.find('.')) + ".local", names));
  EXPECT_FALSE(web::ourhost(me + ".attacker.test", names));
}

}  // namespace
