// The serial bus: bytes, line errors and modem-line changes reach the UART in any
// order while the link takes out one packet at a time. The link's buffer never holds
// more than its 17 bytes, and every code it gives is the one that a plain reading of
// the same bytes gives.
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

// Completes what is left with bytes of empty packets and takes it out, so that the next
// input finds the buffer empty, as the program does at start.
void drain(platform::Uart8250& uart) {
  for (int i = 0; held_le() > 0; ++i) {
    FUZZ_CHECK(i < 64);
    const int before = held_le();
    check_le();
    if (held_le() == before) uart.receive(0);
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
        FUZZ_CHECK(check_le() == expected.take());
        break;
    }
    FUZZ_CHECK(held_le() >= 0 && size_t(held_le()) <= held);
    FUZZ_CHECK(size_t(held_le()) == expected.bytes.size());
  }
  for (size_t i = 0; i < held; ++i) FUZZ_CHECK(check_le() == expected.take());
  drain(uart);
  cleanup_le();
  return 0;
}
