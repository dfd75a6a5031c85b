/*
 * Compares the Host and Origin texts of a request with the names of this machine. sameorigin first
 * matches the two with their ports, then leaves the host to ourhost, which strips the port and
 * looks for the bare name in the list that machinenames built.
 */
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

// The name or address of "name[:port]" or "[v6]:port", without the root's dot.
std::string hostpart(const std::string& host) {
  // "[::1]:8080" has its bracket at 4, so three characters from 1 give "::1"; an unbracketed "::1"
  // is cut at its first colon and comes out empty.
  std::string name = !host.empty() && host[0] == '[' ? host.substr(1, host.find(']') - 1)
                                                     : host.substr(0, host.find(':'));
  if (name.size() > 1 && name.back() == '.') name.pop_back();
  return name;
}

bool numeric(const std::string& name) {
  unsigned char address[16];
  return inet_pton(AF_INET, name.c_str(), address) == 1 ||
         inet_pton(AF_INET6, name.c_str(), address) == 1;
}

}  // namespace

std::vector<std::string> machinenames(const std::vector<std::string>& extra) {
  char name[256] = {};
  // The last byte stays zero, so a name cut short still ends.
  gethostname(name, sizeof name - 1);
  std::vector<std::string> names = extra;
  if (const std::string me = lower(name); !me.empty()) {
    names.push_back(me);
    // "box.lan" adds "box.local".
    names.push_back(me.substr(0, me.find('.')) + ".local");
  }
  return names;
}

bool ourhost(const std::string& host, const std::vector<std::string>& names) {
  const std::string name = lower(hostpart(host));
  if (name.empty()) return false;
  if (numeric(name) || name == "localhost") return true;
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& n) { return !n.empty() && lower(n) == name; });
}

bool sameorigin(const std::string& origin, const std::string& host,
                const std::vector<std::string>& names) {
  const std::string h = lower(host);
  return !h.empty() && lower(origin) == "http://" + h && ourhost(h, names);
}

}  // namespace web
