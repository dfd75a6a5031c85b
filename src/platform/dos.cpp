#include "platform/dos.h"

#include <vector>

#include "platform/conio.h"

namespace {

// The BIOS's divisors of the 115200 baud clock for the eight rates of its parameter.
constexpr uint16_t divisors[8] = {1047, 768, 384, 192, 96, 48, 24, 12};
constexpr uint16_t combase[2] = {0x3F8, 0x2F8};

std::vector<void (*)()> hooks;

}  // namespace

int bioscom(int cmd, int abyte, int port) {
  if (cmd != 0 || port < 0 || port > 1) return 0x8000;
  const uint16_t base = combase[port];
  const uint16_t divisor = divisors[(abyte >> 5) & 7];
  outportb(base + 3, 0x80);  // divisor latch
  outportb(base, uint8_t(divisor & 0xFF));
  outportb(base + 1, uint8_t(divisor >> 8));
  outportb(base + 3, uint8_t(abyte & 0x1F));  // word length, stop bits, parity
  return inportb(base + 5) << 8 | inportb(base + 6);
}

namespace platform {

void onexit(void (*hook)()) { hooks.push_back(hook); }

void runexit() {
  while (!hooks.empty()) {
    void (*hook)() = hooks.back();
    hooks.pop_back();
    hook();
  }
}

}  // namespace platform
