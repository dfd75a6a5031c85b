#include "web/origin.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace web {

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char ch) { return std::tolower(ch); });
  return s;
}

// The name or address of "name[:port]" or "[v6]:port".
std::string hostpart(const std::string& host) {
  // The text starts at 1, so the bracket's position less one is its length: "[::1]:8080" gives
  // "::1".
  if (!host.empty() && host[0] == '[') return host.substr(1, host.find(']') - 1);
  return host.substr(0, host.find(':'));
}

bool numeric(const std::string& name) {
  unsigned char address[16];
  return inet_pton(AF_INET, name.c_str(), address) == 1 ||
         inet_pton(AF_INET6, name.c_str(), address) == 1;
}

// An address, localhost, or this machine's name alone or with a domain after it.
bool thismachine(const std::string& name, const std::string& thishost) {
  if (name.empty()) return false;
  if (numeric(name) || name == "localhost") return true;
  const std::string me = lower(thishost);
  // The dot keeps longer names out: for "rail", "rail.lan" passes and "railway.lan" does not.
  return !me.empty() && (name == me || name.rfind(me + ".", 0) == 0);
}

}  // namespace

bool sameorigin(const std::string& origin, const std::string& host, const std::string& thishost) {
  const std::string h = lower(host);
  return !h.empty() && lower(origin) == "http://" + h && thismachine(hostpart(h), thishost);
}

bool sameorigin(const std::string& origin, const std::string& host) {
  // Zeroed, and one byte is held back, so a truncated name still ends in a null.
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return sameorigin(origin, host, name);
}

}  // namespace web
