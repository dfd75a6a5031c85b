// Where a server listens, as the options give it.
#include "platform/listening.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// A bare port leaves the host empty, and the brackets round an IPv6 address are not kept. Ports 0
// and 65536 lie just outside the accepted range; ::1:12090 is refused for want of brackets.
TEST(Endpoint, ValuesOfTheOption) {
  struct {
    const char* value;
    bool ok;
    const char* host;
    int port;
  } cases[] = {
      {"12090", true, "", 12090},
      {"127.0.0.1:12090", true, "127.0.0.1", 12090},
      {"[::1]:12090", true, "::1", 12090},
      {"localhost:1", true, "localhost", 1},
      {"0", false, "", 0},
      {"65536", false, "", 0},
      {"", false, "", 0},
      {":12090", false, "", 0},
      {"12090x", false, "", 0},
      {"::1:12090", false, "", 0},
      {"[::1]", false, "", 0},
      {"host:", false, "", 0},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.value);
    Endpoint e;
    std::string why;
    EXPECT_EQ(parseendpoint(t.value, e, why), t.ok);
    if (!t.ok) {
      // The message must name the option; host and port go unchecked, as a refused value has none
      // to compare.
      EXPECT_NE(why.find("--withrottle"), std::string::npos);
      continue;
    }
    EXPECT_EQ(e.host, t.host);
    EXPECT_EQ(e.port, t.port);
  }
}

}  // namespace
}  // namespace platform
