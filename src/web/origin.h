#pragma once
// Which pages may open the WebSocket: only this server's own page. A browser names the
// page that opens a socket in Origin and the server it asked for in Host; they must be
// the same, and Host must name this machine exactly (an address, localhost, or a name
// it is known by) rather than some site's domain that was made to point here: a page of
// that domain would otherwise reach the port through a visitor's browser.
#include <string>
#include <vector>

namespace web {

// The names this machine is reached by besides its addresses and localhost: its host
// name, the same name under .local (as the network announces it), and the extra ones.
std::vector<std::string> machinenames(const std::vector<std::string>& extra = {});

// host as a request carries it ("name[:port]", "[v6]:port") names this machine.
bool ourhost(const std::string& host, const std::vector<std::string>& names);
// origin and host as the request carries them: this server's own page.
bool sameorigin(const std::string& origin, const std::string& host,
                const std::vector<std::string>& names);

}  // namespace web
