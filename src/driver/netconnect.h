#pragma once
// A station on the network: its name looked up, and the first of its addresses that
// takes a connection.
#include <chrono>
#include <cstddef>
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

// A TCP connection to the first address of host:port that takes one within timeout
// (each); -1 with why as connectany says. The socket blocks, a vanished peer is noticed
// within seconds, and a write gives up after 1 s.
int connectstream(const std::string& host, uint16_t port, const std::string& text,
                  std::chrono::milliseconds timeout, std::string& why);

// Clears O_NONBLOCK.
bool setblocking(int fd);

// Writes all of size bytes (with send on a socket, so that a closed peer is no
// signal); false when the link is broken.
bool writeall(int fd, const char* data, size_t size, bool socket);

}  // namespace station
