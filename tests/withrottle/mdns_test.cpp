// What the advertisement offers phones: only what they can reach of the listener.
#include "withrottle/mdns.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>

namespace withrottle {
namespace {

sockaddr_storage at(const char* text) {
  sockaddr_storage s{};
  if (std::strchr(text, ':')) {
    auto& six = reinterpret_cast<sockaddr_in6&>(s);
    six.sin6_family = AF_INET6;
    EXPECT_EQ(inet_pton(AF_INET6, text, &six.sin6_addr), 1) << text;
  } else {
    auto& four = reinterpret_cast<sockaddr_in&>(s);
    four.sin_family = AF_INET;
    EXPECT_EQ(inet_pton(AF_INET, text, &four.sin_addr), 1) << text;
  }
  return s;
}

// Loopback counts as such anywhere in 127/8, as ::1 and in its mapped form. For the two wildcards
// the scope names no single place: interface -1 and an empty address.
TEST(Advert, ScopeOfTheListener) {
  struct {
    const char* bound;
    bool advertise;
    bool everywhere;
  } cases[] = {
      {"127.0.0.1", false, false}, {"127.8.0.3", false, false}, {"::1", false, false},
      {"::ffff:127.0.0.1", false, false}, {"0.0.0.0", true, true}, {"::", true, true},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.bound);
    const Scope s = scopeof(at(t.bound));
    EXPECT_EQ(s.advertise, t.advertise);
    // For loopback only the advertise flag is checked; the other fields are left open.
    if (t.everywhere) {
      EXPECT_EQ(s.interface, -1);
      EXPECT_TRUE(s.address.empty());
    }
  }
}

// A listener on one address of this machine: that address, on its own interface.
TEST(Advert, ScopeOfOneAddress) {
  ifaddrs* all = nullptr;
  ASSERT_EQ(getifaddrs(&all), 0);
  std::string address, name;
  // Ends at the first match, so address and name come from the same entry.
  for (const ifaddrs* i = all; i && address.empty(); i = i->ifa_next) {
    // An interface without an address has a null ifa_addr, so that test must precede the family's.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_LOOPBACK))
      continue;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, text,
              sizeof text);
    address = text;
    name = i->ifa_name;
  }
  // Both strings are copies and outlive the list.
  freeifaddrs(all);
  if (address.empty()) GTEST_SKIP() << "no IPv4 address but loopback on this machine";
  const Scope s = scopeof(at(address.c_str()));
  EXPECT_TRUE(s.advertise);
  EXPECT_EQ(s.address, address);
  EXPECT_EQ(s.family, AF_INET);
  EXPECT_EQ(s.interface, int(if_nametoindex(name.c_str())));
}

}  // namespace
}  // namespace withrottle
