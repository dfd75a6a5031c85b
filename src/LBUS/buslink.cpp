#include "LBUS/buslink.h"

#include <atomic>
#include <cstring>

#include "platform/conio.h"
#include "platform/dos.h"
#include "platform/flow.h"
#include "platform/pace.h"

namespace {

// Received bytes, the oldest first; at most HELD of them.
signed char le_buffer[18];
// Bytes held, also where the next one goes. Atomic because check_le looks at it once
// with interrupts enabled; every other access runs with interrupts disabled.
std::atomic<int> next_pos{0};
intvector old_vector;

constexpr int HELD = 17;
constexpr int VECTOR = 0x0C;  // IRQ 4
constexpr uint16_t RBR = 0x3F8, IER = 0x3F9, IIR = 0x3FA, MCR = 0x3FC, LSR = 0x3FD, MSR = 0x3FE;
constexpr uint16_t PICCMD = 0x20, PICMASK = 0x21;
constexpr uint8_t IRQ4 = 0x10, EOI = 0x20, OUT2 = 0x08;
constexpr uint8_t SWITCHPACKET = 0x52;

void store(signed char byte) {
  const int n = next_pos.load();
  if (n >= HELD) return;  // full: the byte is dropped
  le_buffer[n] = byte;
  next_pos.store(n + 1);
}

// Serves the cause that the identification register names; false when it names none
// that this handler serves.
bool service(uint8_t cause) {
  switch (cause) {
    case 4:
      // Said before the byte is taken from the UART: the line, which hands over the
      // next byte once this one is read, then holds it until check_le makes room.
      if (next_pos.load() == HELD - 1) platform::bufferfull();
      store(static_cast<signed char>(inportb(RBR)));
      return true;
    case 6:
      inportb(LSR);
      return true;  // line status: read to clear it
    case 0:
      inportb(MSR);
      return true;  // modem status: likewise
    default:
      return false;
  }
}

// Whether the n bytes held begin with a whole packet.
bool complete(int n) { return n > 0 && n >= (le_buffer[0] & 0x0F) + 2; }

int switchcode(signed char a, signed char b) {
  int code = static_cast<unsigned char>(a) * 8 + (b & 7);
  if (b & 8) code += 0x1000;
  return code + 0x2000;
}

}  // namespace

void start_le() {
  bioscom(0, 0xE3, 0);  // 9600 baud, no parity, one stop bit, 8 data bits
  install_le();
  platform::onexit(cleanup_le);
}

int install_le() {
  outportb(IER, 0x0D);  // received data, line status, modem status
  inportb(RBR);         // drop whatever is pending
  inportb(LSR);
  old_vector = getvect(VECTOR);
  setvect(VECTOR, serial_isr_le);
  outportb(PICMASK, inportb(PICMASK) & ~IRQ4);
  outportb(MCR, 0x0B);  // DTR, RTS, OUT2
  return 0;
}

// Every cause still pending is served before the end of interrupt, not only the
// first: the controller sees a new request only after the UART's interrupt output
// has dropped, so a byte left waiting behind a line error would stop the bus.
void serial_isr_le() {
  while (service(inportb(IIR))) {
  }
  outportb(PICCMD, EOI);
}

int check_le() {
  if (next_pos.load() == 0) return 0;
  disable();
  int code = 0;
  const int n = next_pos.load();
  const int l = le_buffer[0] & 0x0F;
  if (complete(n)) {
    if (le_buffer[0] == SWITCHPACKET) code = switchcode(le_buffer[1], le_buffer[2]);
    std::memmove(le_buffer, le_buffer + l + 2, static_cast<size_t>(16 - l));
    next_pos.store(n - (l + 2));
    platform::buffertaken();
    // The packets behind this one go one a pass: the next passes come at once, so
    // that the buffer empties faster than the line fills it.
    if (complete(n - (l + 2))) platform::again();
  }
  enable();
  return code;
}

// Besides the mask and the vector, the UART's interrupts and OUT2 are switched off,
// so that it no longer drives the IRQ 4 line that another device may share.
void cleanup_le() {
  outportb(PICMASK, inportb(PICMASK) | IRQ4);
  outportb(IER, 0);
  outportb(MCR, inportb(MCR) & ~OUT2);
  setvect(VECTOR, old_vector);
}

int held_le() { return next_pos.load(); }
