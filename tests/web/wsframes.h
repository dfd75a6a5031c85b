#pragma once
// WebSocket frames as a browser writes and reads them, for the tests and the fuzz
// target: its own reading of the framing, apart from the server's library.
#include <cstddef>
#include <string>

namespace wsframes {

// A frame as a browser sends it: masked, the length in the short or the 16-bit form.
inline std::string masked(const std::string& payload, int opcode = 1, bool final = true) {
  std::string f(1, char((final ? 0x80 : 0) | opcode));
  const size_t n = payload.size();
  if (n < 126) {
    f += char(0x80 | n);
  } else {
    f += char(0x80 | 126);
    f += char(n >> 8);
    f += char(n & 0xFF);
  }
  const char mask[4] = {0x11, 0x22, 0x33, 0x44};
  f.append(mask, 4);
  for (size_t i = 0; i < n; ++i) f += char(payload[i] ^ mask[i % 4]);
  return f;
}

// Takes the first whole frame a server sent (unmasked) off the front of in: false when
// in holds no whole frame yet.
inline bool next(std::string& in, int& opcode, std::string& payload) {
  if (in.size() < 2) return false;
  const auto b = [&in](size_t i) { return static_cast<unsigned char>(in[i]); };
  size_t n = b(1) & 0x7F, head = 2;
  if (n == 126) {
    if (in.size() < 4) return false;
    n = size_t(b(2)) << 8 | b(3);
    head = 4;
  } else if (n == 127) {
    if (in.size() < 10) return false;
    n = 0;
    for (size_t i = 2; i < 10; ++i) n = n << 8 | b(i);
    head = 10;
  }
  if (in.size() < head + n) return false;
  opcode = b(0) & 0x0F;
  payload = in.substr(head, n);
  in.erase(0, head + n);
  return true;
}

}  // namespace wsframes
