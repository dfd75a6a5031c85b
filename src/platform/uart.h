#pragma once
// The 8250 UART of the emulated PC (COM1 at 3F8h-3FEh, IRQ 4). It only receives:
// bytes come from the line behind it, the transmit register drops what it is given.
// Its interrupt output reaches the controller only while OUT2 (MCR bit 3) is on.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/interrupts.h"
#include "platform/ports.h"

namespace platform {

// What is behind the UART: it takes the line settings that the program writes.
class SerialLine {
 public:
  virtual ~SerialLine() = default;
  // baud from the divisor latch; lcr as written (word length, stop bits, parity).
  virtual void configure(unsigned baud, uint8_t lcr) = 0;
};

// The time one byte takes on a line at baud with the line control bits lcr: a start
// bit, the data bits, a parity bit when enabled and the stop bits.
std::chrono::nanoseconds bytetime(unsigned baud, uint8_t lcr);

class Uart8250 : public PortDevice {
 public:
  explicit Uart8250(Pic8259& pic, int irq = 4, uint16_t base = 0x3F8);

  void setline(SerialLine* line);

  // The line side: a received byte (a byte not yet read is lost: overrun), line
  // errors (LSR bits 1-4: overrun 02h, parity 04h, framing 08h, break 10h), and the
  // modem status lines (MSR bits 4-7; their changes set the delta bits 0-3).
  void receive(uint8_t byte);
  void lineerror(uint8_t bits);
  void modemlines(uint8_t lines);
  // Waits at most timeout for the program to read the byte received last; true when
  // no received byte waits, so that the line can hand over the next without overrun.
  bool waitread(std::chrono::milliseconds timeout);

  bool owns(uint16_t port) const override { return port >= base_ && port <= base_ + 6; }
  uint8_t in(uint16_t port) override;
  void out(uint16_t port, uint8_t value) override;

 private:
  uint8_t identify() const;  // the identification register: the pending cause or 01h
  bool interrupting() const;
  uint8_t read(int reg);
  bool write(int reg, uint8_t value);  // true when the line settings changed
  void signal();                       // passes the interrupt output to the controller

  Pic8259& pic_;
  const int irq_;
  const uint16_t base_;
  SerialLine* line_ = nullptr;
  mutable std::mutex lock_;
  std::condition_variable taken_;  // the receive buffer register was read
  uint8_t rbr_ = 0, ier_ = 0, lcr_ = 0x03, mcr_ = 0, lsr_ = 0x60, msr_ = 0, dll_ = 12, dlm_ = 0;
};

}  // namespace platform
