#pragma once
// DOS and BIOS services of the emulated PC: interrupt vectors, the processor's
// interrupt flag, the BIOS serial service, and hooks run at normal program exit.

// An interrupt handler as a vector holds it.
using intvector = void (*)();

intvector getvect(int n);
void setvect(int n, intvector handler);

// Interrupts off and on. "Off" is a lock that every interrupt handler also holds while
// it runs, so code between disable() and enable() never sees a handler in the middle.
// Both may be repeated; enable() delivers the interrupts that waited meanwhile.
void disable();
void enable();

// The BIOS serial service (INT 14h) for port 0 (COM1) or 1 (COM2). Command 0
// initialises the line from abyte: bits 7-5 baud 110/150/300/600/1200/2400/4800/9600,
// bits 4-3 parity (x0 none, 01 odd, 11 even), bit 2 two stop bits, bits 1-0 the word
// length (00 5 ... 11 8 bits). It returns the line status in the high byte and the
// modem status in the low byte. Other commands are not provided and answer 8000h
// (time-out).
int bioscom(int cmd, int abyte, int port);

namespace platform {

// Hooks run at normal program exit, the last registered first. main runs them after
// the operate loop, while the platform's devices still exist.
void onexit(void (*hook)());
void runexit();

}  // namespace platform
