#pragma once
// A station on the network: its name looked up, and the first of its addresses that
// takes a connection.
#include <cstdint>
#include <functional>
#include <string>

struct addrinfo;

namespace station {

// Hands each address of host:port for sockets of socktype (SOCK_STREAM, SOCK_DGRAM)
// to attempt, which gives a connected descriptor or -1 with errno set, until one
// gives a descriptor. -1 when none did: why then says so, with the host for a name
// that has no address, with text (the target as given) and errno for the last attempt.
int connectany(const std::string& host, uint16_t port, const std::string& text, int socktype,
               const std::function<int(const addrinfo&)>& attempt, std::string& why);

}  // namespace station
