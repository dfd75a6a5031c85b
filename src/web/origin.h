#pragma once
// Which pages may open the WebSocket: only this server's own page. A browser names the
// page that opens a socket in Origin and the server it asked for in Host; they must be
// the same, and Host must name this machine rather than some site's domain that was
// made to point here (so a foreign page cannot reach the port through a visitor's
// browser by renaming the address).
#include <string>

namespace web {

// origin and host as the request carries them; thishost is this machine's name.
bool sameorigin(const std::string& origin, const std::string& host, const std::string& thishost);
// The same, with the machine's own name.
bool sameorigin(const std::string& origin, const std::string& host);

}  // namespace web
