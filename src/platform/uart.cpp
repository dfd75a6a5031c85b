#include "platform/uart.h"

namespace platform {

namespace {

enum Reg { RBR = 0, IER = 1, IIR = 2, LCR = 3, MCR = 4, LSR = 5, MSR = 6 };
constexpr uint8_t DLAB = 0x80, OUT2 = 0x08;
constexpr uint8_t DR = 0x01, OE = 0x02, ERRORS = 0x1E;
constexpr unsigned CLOCK = 115200;  // baud at divisor 1

}  // namespace

std::chrono::nanoseconds bytetime(unsigned baud, uint8_t lcr) {
  const unsigned databits = 5 + (lcr & 3);
  const unsigned parity = (lcr & 0x08) ? 1 : 0;
  // Two stop bits, or one and a half with five data bits; counted in half bits.
  const unsigned stophalves = !(lcr & 0x04) ? 2 : databits == 5 ? 3 : 4;
  const unsigned halves = 2 * (1 + databits + parity) + stophalves;
  return std::chrono::nanoseconds(int64_t{500'000'000} * halves / (baud ? baud : 1));
}

Uart8250::Uart8250(Pic8259& pic, int irq, uint16_t base) : pic_(pic), irq_(irq), base_(base) {}

void Uart8250::setline(SerialLine* line) {
  std::lock_guard guard(lock_);
  line_ = line;
}

// By priority: line status, received data, modem status. The transmitter interrupt
// is never pending: nothing is sent.
uint8_t Uart8250::identify() const {
  if ((ier_ & 0x04) && (lsr_ & ERRORS)) return 0x06;
  if ((ier_ & 0x01) && (lsr_ & DR)) return 0x04;
  if ((ier_ & 0x08) && (msr_ & 0x0F)) return 0x00;
  return 0x01;
}

bool Uart8250::interrupting() const { return (mcr_ & OUT2) && identify() != 0x01; }

// The line's thread and the program may both signal at once, and the level that one
// of them passes on may be stale by the time the controller sees it: the output is
// passed again until it stayed the same across the request.
void Uart8250::signal() {
  for (;;) {
    bool level;
    {
      std::lock_guard guard(lock_);
      level = interrupting();
    }
    pic_.request(irq_, level);
    std::lock_guard guard(lock_);
    if (interrupting() == level) return;
  }
}

void Uart8250::receive(uint8_t byte) {
  {
    std::lock_guard guard(lock_);
    if (lsr_ & DR) lsr_ |= OE;
    rbr_ = byte;
    lsr_ |= DR;
  }
  signal();
}

void Uart8250::lineerror(uint8_t bits) {
  {
    std::lock_guard guard(lock_);
    lsr_ |= bits & ERRORS;
  }
  signal();
}

void Uart8250::modemlines(uint8_t lines) {
  {
    std::lock_guard guard(lock_);
    const uint8_t changed = (msr_ ^ lines) & 0xF0;
    msr_ = uint8_t((lines & 0xF0) | (msr_ & 0x0F) | (changed >> 4));
  }
  signal();
}

bool Uart8250::waitread(std::chrono::milliseconds timeout) {
  std::unique_lock guard(lock_);
  return taken_.wait_for(guard, timeout, [this] { return !(lsr_ & DR); });
}

uint8_t Uart8250::read(int reg) {
  uint8_t v;
  switch (reg) {
    case RBR:
      if (lcr_ & DLAB) return dll_;
      lsr_ &= uint8_t(~DR);
      taken_.notify_all();
      return rbr_;
    case IER:
      return (lcr_ & DLAB) ? dlm_ : ier_;
    case IIR:
      return identify();
    case LCR:
      return lcr_;
    case MCR:
      return mcr_;
    case LSR:
      v = lsr_;
      lsr_ &= uint8_t(~ERRORS);
      return v;
    default:  // MSR
      v = msr_;
      msr_ &= 0xF0;
      return v;
  }
}

bool Uart8250::write(int reg, uint8_t value) {
  switch (reg) {
    case RBR:
      if (lcr_ & DLAB) dll_ = value;  // else a byte to send: dropped
      return false;
    case IER:
      if (lcr_ & DLAB)
        dlm_ = value;
      else
        ier_ = value & 0x0F;
      return false;
    case LCR:
      lcr_ = value;
      return !(value & DLAB);
    case MCR:
      mcr_ = value & 0x1F;
      return false;
    default:
      return false;  // no FIFO control; LSR and MSR are read only
  }
}

uint8_t Uart8250::in(uint16_t port) {
  uint8_t v;
  {
    std::lock_guard guard(lock_);
    v = read(port - base_);
  }
  signal();
  return v;
}

void Uart8250::out(uint16_t port, uint8_t value) {
  SerialLine* line = nullptr;
  unsigned baud = 0;
  uint8_t lcr = 0;
  {
    std::lock_guard guard(lock_);
    const unsigned divisor = unsigned(dlm_) << 8 | dll_;
    if (write(port - base_, value) && divisor != 0) {
      line = line_;
      baud = CLOCK / divisor;
      lcr = lcr_;
    }
  }
  if (line) line->configure(baud, lcr);
  signal();
}

}  // namespace platform
