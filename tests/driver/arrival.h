#pragma once
// When the kernel took in what a fake station reads, on the steady clock: a fake's own
// thread may come to it late on a busy machine, and the tests judge the backend's
// timing, not the fake's. The socket needs SO_TIMESTAMPNS; without a time, now.
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>

inline std::chrono::steady_clock::time_point arrival(msghdr& msg) {
  const auto now = std::chrono::steady_clock::now();
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
    timespec at, wall;
    std::memcpy(&at, CMSG_DATA(c), sizeof at);
    clock_gettime(CLOCK_REALTIME, &wall);
    const auto age = std::chrono::seconds(wall.tv_sec - at.tv_sec) +
                     std::chrono::nanoseconds(wall.tv_nsec - at.tv_nsec);
    return now - std::max<std::chrono::steady_clock::duration>(age, {});
  }
  return now;
}
