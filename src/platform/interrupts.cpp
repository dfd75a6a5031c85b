#include "platform/interrupts.h"

#include <atomic>
#include <thread>

#include "platform/dos.h"

namespace platform {

namespace {

// The processor's interrupt flag: held = interrupts disabled. The thread that holds it
// is known, so that a request raised there waits until it enables them again.
std::mutex iflag;
std::atomic<std::thread::id> holder{};
std::atomic<intvector> vectors[256];
std::atomic<Pic8259*> machine{nullptr};

bool disabledhere() { return holder.load() == std::this_thread::get_id(); }

void takeflag() {
  iflag.lock();
  holder.store(std::this_thread::get_id());
}

void dropflag() {
  holder.store(std::thread::id{});
  iflag.unlock();
}

}  // namespace

Pic8259::Pic8259() { machine.store(this); }

Pic8259::~Pic8259() {
  Pic8259* self = this;
  machine.compare_exchange_strong(self, nullptr);
}

void Pic8259::request(int irq, bool level) {
  const uint8_t bit = uint8_t(1u << irq);
  bool rising;
  {
    std::lock_guard guard(lock_);
    rising = level && !(lines_ & bit);
    if (level) {
      lines_ |= bit;
    } else {
      lines_ &= uint8_t(~bit);
      irr_ &= uint8_t(~bit);  // a request withdrawn before it was served is gone
    }
    if (rising) irr_ |= bit;
  }
  if (rising) deliver();
}

int Pic8259::next() {
  std::lock_guard guard(lock_);
  const uint8_t ready = irr_ & uint8_t(~imr_);
  for (int irq = 0; irq < 8; ++irq) {
    const uint8_t bit = uint8_t(1u << irq);
    if (isr_ & bit) return -1;  // in service: holds back itself and every lower line
    if (ready & bit) {
      irr_ &= uint8_t(~bit);
      isr_ |= bit;
      return irq;
    }
  }
  return -1;
}

void Pic8259::deliver() {
  if (disabledhere()) return;
  for (;;) {
    takeflag();
    const int irq = next();
    if (irq < 0) return dropflag();
    if (intvector handler = vectors[8 + irq].load()) {
      handler();
    } else {  // no handler: as the BIOS's own, it just ends the interrupt
      std::lock_guard guard(lock_);
      isr_ &= uint8_t(~(1u << irq));
    }
    dropflag();
  }
}

uint8_t Pic8259::in(uint16_t port) {
  std::lock_guard guard(lock_);
  return port == 0x21 ? imr_ : irr_;
}

void Pic8259::out(uint16_t port, uint8_t value) {
  {
    std::lock_guard guard(lock_);
    if (port == 0x21)
      imr_ = value;
    else if (value == 0x20)  // non-specific end of interrupt: the highest in service
      isr_ &= uint8_t(isr_ - 1);
  }
  deliver();
}

}  // namespace platform

intvector getvect(int n) { return platform::vectors[n & 0xFF].load(); }
void setvect(int n, intvector handler) { platform::vectors[n & 0xFF].store(handler); }

void disable() {
  if (!platform::disabledhere()) platform::takeflag();
}

void enable() {
  if (!platform::disabledhere()) return;
  platform::dropflag();
  if (platform::Pic8259* pic = platform::machine.load()) pic->deliver();
}
