// The serial bus: bytes, line errors and modem-line changes reach the UART in any
// order while the link takes out one packet at a time. The link's buffer never holds
// more than its 17 bytes; every code it gives, and what each packet taken leaves
// behind, is what a plain framing of the same bytes gives, up to the last packet.
#include <deque>

#include "LBUS/buslink.h"
#include "harness.h"
#include "platform/interrupts.h"
#include "platform/uart.h"

namespace {

constexpr size_t held = 17;

// The bytes as the link should hold them, and the code of the packet at their front.
struct Expected {
  std::deque<uint8_t> bytes;
  void receive(uint8_t byte) {
    if (bytes.size() < held) bytes.push_back(byte);
  }
  int take() {
    if (bytes.empty()) return 0;
    const size_t l = bytes[0] & 0x0F;
    if (bytes.size() < l + 2) return 0;
    int code = 0;
    if (bytes[0] == 0x52) {
      code = bytes[1] * 8 + (bytes[2] & 7) + 0x2000;
      if (bytes[2] & 8) code += 0x1000;
    }
    bytes.erase(bytes.begin(), bytes.begin() + long(l + 2));
    return code;
  }
};

// The link holds what the independent framing holds, byte for byte in number.
void same(const Expected& expected) {
  FUZZ_CHECK(held_le() >= 0 && size_t(held_le()) <= held);
  FUZZ_CHECK(size_t(held_le()) == expected.bytes.size());
}

// One packet taken out: its code, and what it left, as the framing has them.
void take(Expected& expected) {
  FUZZ_CHECK(check_le() == expected.take());
  same(expected);
}

// Completes what is left with bytes of empty packets and takes it out, so that the next
// input finds the buffer empty, as the program does at start.
void drain(platform::Uart8250& uart, Expected& expected) {
  for (int i = 0; !expected.bytes.empty(); ++i) {
    FUZZ_CHECK(i < 64);
    const size_t before = expected.bytes.size();
    take(expected);
    if (expected.bytes.size() == before) {
      uart.receive(0);
      expected.receive(0);
      same(expected);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Console console;
  platform::Pic8259 pic;
  platform::Uart8250 uart(pic);
  console.ports.attach(&pic);
  console.ports.attach(&uart);
  install_le();
  Expected expected;
  same(expected);  // the input before left it empty
  for (size_t i = 0; i + 1 < size; i += 2) {
    const uint8_t value = data[i + 1];
    switch (data[i] % 4) {
      case 0:
        uart.receive(value);
        expected.receive(value);
        break;
      case 1:
        uart.lineerror(value & 0x1E);
        break;
      case 2:
        uart.modemlines(value & 0xF0);
        break;
      default:
        take(expected);
        break;
    }
    same(expected);
  }
  for (size_t i = 0; i < held; ++i) take(expected);
  drain(uart, expected);
  cleanup_le();
  return 0;
}
