// What a page may send, and the reason it hears for what it may not.
#include "web/messages.h"

#include <gtest/gtest.h>

namespace {

using web::Request;

// A message and the whole request it must parse to. The number field carries the loco, speed,
// function or switch number, on carries forward, on or thrown, and text carries the pin, route
// name or session. Fields a kind does not use are expected as 0, false or empty, so a value put in
// the wrong field fails the test.
struct Case {
  const char* message;
  Request::Kind kind;
  int cab, number;
  bool on;
  const char* text;
};

TEST(PageMessages, EachKindWithItsFields) {
  // Values at the edge of a range must pass: loco 127, speed 0 and 126, switch 2044. The pin is
  // text, so "0042" keeps its leading zeros. Keys may come in any order, and an unknown key such
  // as "extra" is ignored.
  const Case cases[] = {
      {R"({"type":"pin","pin":"0042"})", Request::pin, 0, 0, false, "0042"},
      {R"({"type":"take","loco":3})", Request::take, 0, 3, false, ""},
      {R"({"type":"take","loco":127})", Request::take, 0, 127, false, ""},
      {R"({"type":"speed","cab":2,"speed":126})", Request::speed, 2, 126, false, ""},
      {R"({"type":"speed","cab":2,"speed":0})", Request::speed, 2, 0, false, ""},
      {R"({"speed":40,"type":"speed","cab":1,"extra":[1,2]})", Request::speed, 1, 40, false, ""},
      {R"({"type":"direction","cab":1,"forward":false})", Request::direction, 1, 0, false, ""},
      {R"({"type":"stop","cab":7})", Request::stop, 7, 0, false, ""},
      {R"({"type":"release","cab":7})", Request::release, 7, 0, false, ""},
      {R"({"type":"function","cab":1,"number":4,"on":true})", Request::function, 1, 4, true, ""},
      {R"({"type":"emergency"})", Request::emergency, 0, 0, false, ""},
      {R"({"type":"resume"})", Request::resume, 0, 0, false, ""},
      {R"({"type":"switch","number":2044,"thrown":true})", Request::switchto, 0, 2044, true, ""},
      {R"({"type":"route","name":"yard"})", Request::route, 0, 0, false, "yard"},
      {R"({"type":"alive"})", Request::alive, 0, 0, false, ""},
      {R"({"type":"rejoin","session":"ab12"})", Request::rejoin, 0, 0, false, "ab12"},
      {R"({"type":"bye"})", Request::bye, 0, 0, false, ""},
  };
  for (const Case& c : cases) {
    const Request r = web::parserequest(c.message);
    // The reason is printed too, since a valid message wrongly refused shows up here as a
    // different kind.
    EXPECT_EQ(r.kind, c.kind) << c.message << ": " << r.why;
    EXPECT_EQ(r.cab, c.cab) << c.message;
    EXPECT_EQ(r.number, c.number) << c.message;
    EXPECT_EQ(r.on, c.on) << c.message;
    EXPECT_EQ(r.text, c.text) << c.message;
  }
}

TEST(PageMessages, BadOnesAreRefusedWithAReason) {
  // The rows go from the outside in: a JSON object, a text type, a known type, then each field's
  // type and range. Values are not converted, so "3" and 3.5 are no whole numbers and 1 is not
  // true. The 20-digit loco is too big for a 64-bit integer, so it fails as a number before its
  // range is looked at. The pin of 65 digits is one byte over the limit.
  const std::pair<std::string, std::string> cases[] = {
      {"", "Not a JSON object"},
      {"{", "Not a JSON object"},
      {"[1,2]", "Not a JSON object"},
      {R"("take")", "Not a JSON object"},
      {R"({"loco":3})", "No \"type\""},
      {R"({"type":7})", "No \"type\""},
      {R"({"type":"fly"})", "Unknown type \"fly\""},
      {R"({"type":"take"})", "take: \"loco\" must be a whole number"},
      {R"({"type":"take","loco":"3"})", "take: \"loco\" must be a whole number"},
      {R"({"type":"take","loco":3.5})", "take: \"loco\" must be a whole number"},
      {R"({"type":"take","loco":0})", "take: \"loco\" must be 1-127"},
      {R"({"type":"take","loco":128})", "take: \"loco\" must be 1-127"},
      {R"({"type":"take","loco":99999999999999999999})", "take: \"loco\" must be a whole number"},
      {R"({"type":"speed","cab":1,"speed":127})", "speed: \"speed\" must be 0-126"},
      {R"({"type":"speed","cab":1,"speed":-1})", "speed: \"speed\" must be 0-126"},
      {R"({"type":"speed","cab":0,"speed":5})", "speed: \"cab\" must be 1-1073741824"},
      {R"({"type":"direction","cab":1,"forward":1})",
       "direction: \"forward\" must be true or false"},
      {R"({"type":"function","cab":1,"number":5,"on":true})", "function: \"number\" must be 0-4"},
      {R"({"type":"switch","number":2045,"thrown":true})", "switch: \"number\" must be 1-2044"},
      {R"({"type":"route","name":null})", "route: \"name\" must be a text of at most 64 bytes"},
      {R"({"type":"pin","pin":")" + std::string(65, '1') + R"("})",
       "pin: \"pin\" must be a text of at most 64 bytes"},
  };
  for (const auto& [message, why] : cases) {
    const Request r = web::parserequest(message);
    EXPECT_EQ(r.kind, Request::bad) << message;
    // Compared in full because the reason is what the page is told; new wording needs a change
    // here as well.
    EXPECT_EQ(r.why, why) << message;
  }
}

// A page's text may be anything: nested without end, or not UTF-8; the parse neither
// crashes nor lets it through.
TEST(PageMessages, HostileTextIsRefusedNotFollowed) {
  // 4000 brackets are below the 4096 bytes a page's message may have, so nesting this deep can
  // reach the parser.
  EXPECT_EQ(web::parserequest(std::string(4000, '[')).kind, Request::bad);
  EXPECT_EQ(web::parserequest("{\"type\":\"route\",\"name\":\"\xff\xfe\"}").kind, Request::bad);
  // An unknown type is quoted in the reason. This one has 105 bytes and would make the reason 120
  // bytes long, so the quoted part has to be cut to stay within 90.
  const Request odd =
      web::parserequest("{\"type\":\"f\xc3\xa9\xc3\xa9" + std::string(100, 'x') + "\"}");
  EXPECT_EQ(odd.kind, Request::bad);
  EXPECT_LE(odd.why.size(), 90u);
}

}  // namespace
