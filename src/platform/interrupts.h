#pragma once
// The 8259 interrupt controller of the emulated PC at ports 20h/21h. Devices raise
// and lower its request lines; a rising edge on an unmasked line runs the handler on
// vector 8 + line, with interrupts disabled (dos.h), until it writes the end of
// interrupt.
#include <cstdint>
#include <mutex>

#include "platform/ports.h"

namespace platform {

class Pic8259 : public PortDevice {
 public:
  // The machine has one controller: the one constructed last serves enable().
  Pic8259();
  ~Pic8259() override;

  // A device's request line: a rising edge latches a request.
  void request(int irq, bool level);
  // Runs the handlers of the requests that may be served now, unless this thread has
  // interrupts disabled (enable() comes back here).
  void deliver();

  bool owns(uint16_t port) const override { return port == 0x20 || port == 0x21; }
  uint8_t in(uint16_t port) override;               // 20h the requests, 21h the mask
  void out(uint16_t port, uint8_t value) override;  // 20h 20h = end of interrupt, 21h mask

 private:
  int next();  // the request to serve now, marked in service, or -1

  std::mutex lock_;
  uint8_t imr_ = 0xB8;  // as DOS leaves it: IRQ 3, 4, 5 and 7 masked
  uint8_t irr_ = 0;     // latched requests
  uint8_t isr_ = 0;     // in service
  uint8_t lines_ = 0;   // the request lines' levels
};

}  // namespace platform
